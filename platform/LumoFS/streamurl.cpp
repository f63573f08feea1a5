#include "LumoFS/LumoStreamUrl.h"

// True only when the URL holds quii or rtsp, mode=real, idc= and ids= anywhere.
bool LumoIsStreamUrl(const std::string& url) {
    const auto has = [&url](const char* piece) { return url.find(piece) != std::string::npos; };
    return (has("quii") || has("rtsp")) && has("mode=real") && has("idc=") && has("ids=");
}
