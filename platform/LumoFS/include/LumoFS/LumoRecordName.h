// The names the recording engine gives its record files:
//   c<CC>_s<S>_r<R>_<YYYYMMDD>_<HHMMSS>.<dav|mp4|avi>
// channel CC counted from 1, stream S (0 main, 1 sub, 2 third), record type R (one or two
// digits), and the local time at which the record starts. The name is the record's own start
// time: whoever shows the record takes its time from here rather than from the file's dates.
#pragma once

#include <string>

#include "LumoBase/LumoBase.h"

struct LumoRecordName {
    int channel = 0;     // from 1
    int stream = 0;      // 0 to 2
    int recordType = 0;  // 0 to 15
    CLumoTime start;     // whole seconds
    std::string extension;  // lower case, without the dot
};

// Reads a file name (a folder in front is ignored); false when it is not a record name or names a
// date that does not exist.
bool LumoParseRecordName(const std::string& fileName, LumoRecordName* out);
