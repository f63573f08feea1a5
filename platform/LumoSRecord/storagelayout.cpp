/*
 * Names the marker, index-cache and block.ini files of a disk, and converts between block numbers
 * and their fixed "blkNNNNN" folder names. It also converts between record file names and their
 * parsed channel, stream, record type, start and extension. Parsing goes through
 * LumoParseRecordName. Building refuses any field outside the range its place in the name can
 * hold.
 */
#include "storagelayout.h"

#include <cctype>
#include <cstdio>

#include "LumoBase/LumoBase.h"
#include "LumoFS/LumoRecordName.h"

namespace kesto {

const char* const kMarkerName = "kestodisk.marker";
const char* const kRecorderMarkName = "index.bin";
const char* const kBlockIniName = "block.ini";
const char* const kIndexCacheName = ".kestoindex";

namespace {
// Returns false when the span runs past the end of s, so a short name is refused instead of being
// read beyond its end.
bool allDigits(const std::string& s, size_t from, size_t n) {
    if (from + n > s.size()) return false;
    for (size_t i = from; i < from + n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}
int number(const std::string& s, size_t from, size_t n) {
    return std::stoi(s.substr(from, n));
}
}  // namespace

int ParseBlockDirName(const std::string& name) {
    // Only exactly "blk" plus five digits passes: "blk00042" gives 42, while "blk42" or "blk0004x"
    // gives -1. Five digits top out at 99999, so stoi cannot overflow here.
    if (name.size() != 8 || name.compare(0, 3, "blk") != 0 || !allDigits(name, 3, 5)) return -1;
    return number(name, 3, 5);
}

std::string MakeBlockDirName(int n) {
    // Out of range gives an empty name for the caller to treat as none; the width of five keeps
    // the result at the eight characters ParseBlockDirName demands.
    if (n < 0 || n > 99999) return std::string();
    char buf[16];
    std::snprintf(buf, sizeof buf, "blk%05d", n);
    return buf;
}

bool IsRecordExtension(const std::string& ext) {
    return ext == "dav" || ext == "mp4" || ext == "avi";
}

bool ParseRecordFileName(const std::string& name, RecordName* out) {
    // cCC_sS_rR_YYYYMMDD_HHMMSS.ext, read where every reader of record names reads it.
    LumoRecordName n;
    // A name holding '/' is refused before parsing, so it can only name a file directly in its
    // block folder; out may be null to merely test the name.
    if (name.find('/') != std::string::npos || !LumoParseRecordName(name, &n)) return false;
    if (out) {
        out->channel = n.channel;
        out->stream = n.stream;
        out->recordType = n.recordType;
        out->startMs = n.start.ToEpochMs();
        out->extension = n.extension;
    }
    return true;
}

std::string MakeRecordFileName(const RecordName& r) {
    // Each field must fit its place in the name: two digits of channel, one of stream, and record
    // types 0 to 15; otherwise the result is empty.
    if (r.channel < 1 || r.channel > 99 || r.stream < 0 || r.stream > 2 || r.recordType < 0 ||
        r.recordType > 15 || !IsRecordExtension(r.extension))
        return std::string();
    const CLumoTime t = CLumoTime::FromEpochMs(r.startMs);
    char buf[64];
    std::snprintf(buf, sizeof buf, "c%02d_s%d_r%d_%04d%02d%02d_%02d%02d%02d.%s", r.channel, r.stream,
                  r.recordType, t.GetYear(), t.GetMonth(), t.GetDay(), t.GetHour(), t.GetMinute(),
                  t.GetSecond(), r.extension.c_str());
    return buf;
}

}  // namespace kesto
