/*
 * Parses a record file's base name, c<2 digits>_s<digit>_r<1 or 2 digits>_<8 date digits>_<6 time
 * digits>.<ext>, into channel, stream, record type, lower-cased extension and whole-second start
 * time, refusing names outside the checked ranges.
 */
#include "LumoFS/LumoRecordName.h"

#include <cctype>

namespace {

bool AllDigits(const std::string& s, size_t from, size_t n) {
    if (from + n > s.size()) return false;
    for (size_t i = from; i < from + n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// Callers check the span with AllDigits first; they pass at most 4 digits, so the result cannot
// overflow.
int Number(const std::string& s, size_t from, size_t n) {
    int v = 0;
    for (size_t i = from; i < from + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
}

}  // namespace

bool LumoParseRecordName(const std::string& fileName, LumoRecordName* out) {
    const size_t slash = fileName.find_last_of('/');
    const std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    // 26 is the shortest name that fits: 8 fixed leading characters, a one-digit record type, 16
    // for date and time with their underscores, and the dot.
    if (name.size() < 26 || name[0] != 'c' || !AllDigits(name, 1, 2) || name.compare(3, 2, "_s") != 0 ||
        !AllDigits(name, 5, 1) || name.compare(6, 2, "_r") != 0)
        return false;
    size_t p = 8;
    // Two digits win when both are digits; with one, name[p+1] must be the '_' checked below.
    const size_t rLen = AllDigits(name, p, 2) ? 2 : (AllDigits(name, p, 1) ? 1 : 0);
    if (!rLen) return false;
    LumoRecordName r;
    r.channel = Number(name, 1, 2);
    r.stream = Number(name, 5, 1);
    r.recordType = Number(name, p, rLen);
    p += rLen;
    // The extension may still be empty here; it is refused below.
    if (p + 17 > name.size() || name[p] != '_' || !AllDigits(name, p + 1, 8) || name[p + 9] != '_' ||
        !AllDigits(name, p + 10, 6) || name[p + 16] != '.')
        return false;
    const int year = Number(name, p + 1, 4), month = Number(name, p + 5, 2), day = Number(name, p + 7, 2);
    const int hour = Number(name, p + 10, 2), minute = Number(name, p + 12, 2), second = Number(name, p + 14, 2);
    r.extension = name.substr(p + 17);
    for (char& c : r.extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (r.channel < 1 || r.stream > 2 || r.recordType > 15) return false;
    if (r.extension != "dav" && r.extension != "mp4" && r.extension != "avi") return false;
    if (year < 2000 || year > 2200 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
        minute > 59 || second > 59)
        return false;
    r.start.SetYear(year);
    r.start.SetMonth(month);
    r.start.SetDay(day);
    r.start.SetHour(hour);
    r.start.SetMinute(minute);
    r.start.SetSecond(second);
    r.start.SetMS(0);
    // A date that does not exist (31 February) would come back as another day.
    const CLumoTime back = CLumoTime::FromEpochMs(r.start.ToEpochMs());
    if (back.GetDay() != day || back.GetMonth() != month) return false;
    // A null out only validates the name.
    if (out) *out = r;
    return true;
}
