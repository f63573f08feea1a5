// Camera stream URLs: what the player opens as a live stream, decided in one place for the play
// list, the command line and the control seam.
//
// A stream URL names the camera's scheme ("rtsp" or "quii") and carries the real-time mode with a
// channel and a stream number: "mode=real", "idc=" and "ids=". Each piece may stand anywhere in
// the text and is compared as written (lower case), so both a recorder's path and a camera's query
// qualify:
//   rtsp://admin:pw@10.0.0.5:554/mode=real&idc=1&ids=1
//   rtsp://10.0.0.5:554/live?mode=real&idc=1&ids=1
// Anything else is no stream: the play list keeps it, and playing it is refused.
#pragma once

#include <string>

bool LumoIsStreamUrl(const std::string& url);
