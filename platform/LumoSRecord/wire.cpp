/*
 * Converts the engine's disk, channel and block rows and its search parameters to and from JSON
 * for the network API, and writes and reads search answers. Rows and parameters go through
 * QJsonObject, and every number read is checked against the range of the field it fills; a row
 * with any bad number is released and refused whole. Search answers can hold many files, so
 * SearchAnswerWriter appends their text straight into a string, and ReadSearchAnswer parses them
 * with the small Reader without building a document. An answer has a "fields" header naming the
 * columns of kFileFields, a "files" array of positional rows, a cursor as a decimal string and a
 * "more" flag.
 */
#include "wire.h"

#include <QJsonDocument>
#include <charconv>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstring>

namespace kesto {
namespace wire {

namespace {

// Widened to int64_t so that ranges of int fields compare with the 64-bit values IntFromJson
// reads.
constexpr int64_t kIntMin = std::numeric_limits<int>::min(), kIntMax = std::numeric_limits<int>::max();

// The numbers of one row, each checked against the range of the field it fills; an absent (or
// null) number reads as 0. The first bad one is remembered, and the row is then refused whole.
class Fields {
public:
    // m_o is kept by reference, so the object must outlive this Fields.
    Fields(const QJsonObject& o, const char* row) : m_o(o), m_row(row) {}

    template <class T>
    T Get(const char* key) {
        // The allowed range is T's whole range: Get<uint8_t> takes 0 to 255 and refuses 256 or -1.
        return static_cast<T>(Get(key, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
    }
    int64_t Get(const char* key, int64_t lo, int64_t hi) {
        const QJsonValue v = m_o.value(QLatin1String(key));
        int64_t n = 0;
        std::string why;
        // An absent or null key reads as 0 and is no error; after a bad value the call still
        // returns 0, but only the first message is kept.
        if (v.isUndefined() || v.isNull() || IntFromJson(v, lo, hi, &n, &why)) return n;
        if (m_why.empty()) m_why = std::string(m_row) + " " + key + ": " + why;
        return 0;
    }
    // False, and *why names the row, the field and the fault, when a number was bad.
    bool Ok(std::string* why) const {
        if (m_why.empty()) return true;
        if (why) *why = m_why;
        return false;
    }

private:
    const QJsonObject& m_o;
    const char* m_row;
    std::string m_why;
};

template <class Row>
Row* Checked(Row* row, const Fields& f, std::string* why) {
    // The caller gets either the row or nullptr with *why set, never a refused row.
    if (f.Ok(why)) return row;
    row->Release();
    return nullptr;
}

std::string textOf(const QJsonObject& o, const char* key) {
    // A value that is not a string reads as empty text; texts are not checked.
    return o.value(QLatin1String(key)).toString().toStdString();
}

CLumoTime timeOf(const QJsonObject& o, const char* key) {
    CLumoTime t;
    // The result of TimeFromJson is not checked: a value it refuses leaves the empty time it reset
    // *t to, and the row is still taken.
    TimeFromJson(o.value(QLatin1String(key)), &t);
    return t;
}

struct StateBit {
    uint32_t bit;
    const char* name;
};
// Each named bit becomes a true or false member of "bits" in DiskStateToJson; bits not listed
// appear only in the raw "state" number.
const StateBit kStateBits[] = {
    {CLumoFSDiskInfo::STATE_MOUNTED, "mounted"},   {CLumoFSDiskInfo::STATE_FORMATTED, "formatted"},
    {CLumoFSDiskInfo::STATE_READY, "ready"},       {CLumoFSDiskInfo::STATE_READING, "reading"},
    {CLumoFSDiskInfo::STATE_WRITING, "writing"},   {CLumoFSDiskInfo::STATE_ASLEEP, "asleep"},
    {CLumoFSDiskInfo::STATE_FULL, "full"},         {CLumoFSDiskInfo::STATE_FAULTY, "faulty"},
    {CLumoFSDiskInfo::STATE_OPENING, "opening"},   {CLumoFSDiskInfo::STATE_CLOSED, "closed"},
    {CLumoFSDiskInfo::STATE_OBSOLETE, "obsolete"}, {CLumoFSDiskInfo::STATE_SWITCH_IP, "switchIp"},
};

}  // namespace

QJsonValue TimeToJson(const CLumoTime& t) {
    // An empty time becomes null, which TimeFromJson reads back as an empty time.
    if (t.IsEmpty()) return QJsonValue(QJsonValue::Null);
    CLumoString s;
    t.BuildISO8601(s);
    return QString::fromLatin1(s.GetBuffer());
}

bool TimeFromJson(const QJsonValue& v, CLumoTime* t) {
    *t = CLumoTime();
    // Null or absent is an empty time, not an error; *t has already been reset, so every refusal
    // below also leaves *t empty.
    if (v.isNull() || v.isUndefined()) return true;
    if (!v.isString()) return false;
    // Exactly "yyyy-MM-dd" or "yyyy-MM-ddTHH:mm:ss" with up to three digits of a second after a
    // '.', and a day that the month has: nothing after it, no 30 February.
    const QString text = v.toString();
    // A template of the full form with 'd' for a digit; a date-only text of length 10 is checked
    // against its first ten places only.
    static const char form[] = "dddd-dd-ddTdd:dd:dd";
    const int n = text.size();
    // Allowed lengths: 10 for a date, 19 for date and time, and 21 to 23 for one to three digits
    // of a second after the '.' at place 19.
    if (n != 10 && n != 19 && !(n >= 21 && n <= 23 && text.at(19) == QLatin1Char('.'))) return false;
    for (int i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        // Places past 19 must be digits, which is why they have no place in the template.
        const char want = i < 19 ? form[i] : i == 19 ? '.' : 'd';
        if (want == 'd' ? !(c >= QLatin1Char('0') && c <= QLatin1Char('9')) : c != QLatin1Char(want)) return false;
    }
    const QByteArray latin = text.toLatin1();
    const auto num = [&latin](int at, int len) { return latin.mid(at, len).toInt(); };
    const int year = num(0, 4), month = num(5, 2), day = num(8, 2);
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return false;
    // Leap years follow the Gregorian rule: a year divisible by 100 but not by 400 has no 29
    // February, so day 29 of month 2 is refused for it.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > days[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
    // Only when a time part is present: hour 24, minute 60 or second 60 is refused.
    if (n >= 19 && (num(11, 2) > 23 || num(14, 2) > 59 || num(17, 2) > 59)) return false;
    return t->ParseISO8601(latin.constData());
}

QJsonValue U64ToJson(uint64_t v) {
    // Written as a decimal string, because a JSON number read as a double holds whole numbers
    // exactly only up to 2^53.
    return QString::number(v);
}

bool IntFromJson(const QJsonValue& v, int64_t lo, int64_t hi, int64_t* out, std::string* why) {
    const auto fail = [why](const std::string& text) {
        if (why) *why = text;
        return false;
    };
    int64_t n = 0;
    // A JSON number must be finite and whole: 1.5 and infinity are refused.
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (!std::isfinite(d)) return fail("not a finite number");
        if (std::trunc(d) != d) return fail("not a whole number");
        // 2^63 is the first double above every int64_t.
        if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return fail("out of range");
        n = static_cast<int64_t>(d);
    } else if (v.isString()) {
        const QString s = v.toString().trimmed();
        bool ok = false;
        // Hex after "0x" is accepted only up to INT64_MAX: "0x8000000000000000" is refused rather
        // than wrapping to a negative value.
        if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
            const qulonglong u = s.mid(2).toULongLong(&ok, 16);
            ok = ok && u <= qulonglong(std::numeric_limits<int64_t>::max());
            n = static_cast<int64_t>(u);
        } else {
            n = s.toLongLong(&ok, 10);
        }
        if (!ok) return fail("not a whole number in range");
    } else {
        return fail("not a number");
    }
    // The caller's range comes last, whatever the source was: a "300" for lo 0 and hi 255 gives
    // "out of range (0 to 255)".
    if (n < lo || n > hi)
        return fail("out of range (" + std::to_string(lo) + " to " + std::to_string(hi) + ")");
    *out = n;
    return true;
}

bool U64FromJson(const QJsonValue& v, uint64_t* out) {
    if (v.isDouble()) {
        const double d = v.toDouble();
        // The negated test also refuses NaN, whose comparisons are false; above 2^53 a double may
        // no longer be the integer sent, so larger masks must come as strings.
        if (!(d >= 0 && d <= 9007199254740992.0) || std::trunc(d) != d) return false;
        *out = static_cast<uint64_t>(d);
        return true;
    }
    if (!v.isString()) return false;
    const QString s = v.toString().trimmed();
    bool ok = false;
    // A string may hold the full 64-bit range, in hex after "0x" or in decimal; *out is written
    // only on success.
    const qulonglong n = s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                             ? s.mid(2).toULongLong(&ok, 16)
                             : s.toULongLong(&ok, 10);
    if (ok) *out = n;
    return ok;
}

QJsonObject DiskToJson(const IKestoDiskInfo& row) {
    const CLumoFSDiskInfo* i = row.GetInfo();
    CLumoString shortName;
    i->GetShortName(shortName);
    QJsonObject o;
    // Numbers go out as doubles, exact up to 2^53, which DiskFromJson reads back through
    // IntFromJson.
    o.insert("id", double(row.GetID()));
    o.insert("shortName", QString::fromUtf8(shortName.GetBuffer()));
    o.insert("name", QString::fromUtf8(i->GetName()));
    o.insert("type", double(i->GetType()));
    o.insert("totalKB", double(i->GetSpaceTotal()));
    o.insert("usedKB", double(i->GetSpaceUsed()));
    o.insert("state", double(i->GetState()));
    return o;
}

IKestoDiskInfo* DiskFromJson(const QJsonObject& o, std::string* why) {
    Fields f(o, "disk");
    IKestoDiskInfo* row = IKestoDiskInfo::CreateObject();
    row->SetID(f.Get<int64_t>("id"));
    CLumoFSDiskInfo* i = row->GetInfo();
    i->SetShortName(textOf(o, "shortName"));
    i->SetName(textOf(o, "name"));
    i->SetType(f.Get<uint32_t>("type"));
    // Read in its own statement because argument evaluation order is unspecified: when both sizes
    // are bad, totalKB is the one reported.
    const int64_t total = f.Get("totalKB", 0, std::numeric_limits<int64_t>::max());
    i->SetSpace(total, f.Get("usedKB", 0, std::numeric_limits<int64_t>::max()));
    i->SetState(f.Get<uint32_t>("state"));
    return Checked(row, f, why);
}

QJsonObject DiskStateToJson(const IKestoDiskInfo& row) {
    const uint32_t state = row.GetInfo()->GetState();
    QJsonObject bits;
    // Every listed bit is written, set or not, so a client can test a name without first checking
    // that it is present.
    for (const StateBit& b : kStateBits) bits.insert(QLatin1String(b.name), (state & b.bit) != 0);
    QJsonObject o;
    o.insert("id", double(row.GetID()));
    o.insert("state", double(state));
    o.insert("bits", bits);
    return o;
}

QJsonObject ChannelToJson(const IKestoChanInfo& row) {
    QJsonArray streams;
    for (int i = 0; i < row.GetStreamNum(); ++i) {
        const IKestoStreamInfo* s = row.GetStreamInfo(i);
        // A missing stream is skipped, so "streams" may hold fewer entries than GetStreamNum.
        if (!s) continue;
        const tag_STMDATA* d = s->GetData();
        QJsonObject so;
        so.insert("id", double(s->GetID()));
        so.insert("recordMode", d->recordMode);
        so.insert("videoCodec", d->videoCodec);
        so.insert("audioCodec", d->audioCodec);
        so.insert("width", d->width);
        so.insert("height", d->height);
        so.insert("frameRate", d->frameRate);
        so.insert("bitRateKbps", d->bitRateKbps);
        streams.append(so);
    }
    QJsonObject o;
    o.insert("id", double(row.GetID()));
    o.insert("name", QString::fromUtf8(row.GetName()));
    o.insert("cuid", QString::fromUtf8(row.GetCUID()));
    o.insert("streams", streams);
    return o;
}

IKestoChanInfo* ChannelFromJson(const QJsonObject& o, std::string* why) {
    Fields f(o, "channel");
    IKestoChanInfo* row = IKestoChanInfo::CreateObject();
    row->SetID(f.Get<int64_t>("id"));
    row->SetName(textOf(o, "name"));
    row->SetCUID(textOf(o, "cuid"));
    // Absent "streams" yields an empty array; an item that is not an object reads as an empty one,
    // so all its numbers are 0.
    for (const QJsonValue& v : o.value("streams").toArray()) {
        const QJsonObject so = v.toObject();
        Fields sf(so, "stream");
        IKestoStreamInfo* s = IKestoStreamInfo::CreateObject();
        s->SetID(sf.Get<int64_t>("id"));
        tag_STMDATA* d = s->GetData();
        d->recordMode = sf.Get<uint16_t>("recordMode");
        d->videoCodec = sf.Get<uint8_t>("videoCodec");
        d->audioCodec = sf.Get<uint8_t>("audioCodec");
        d->width = sf.Get<uint16_t>("width");
        d->height = sf.Get<uint16_t>("height");
        d->frameRate = sf.Get<uint16_t>("frameRate");
        d->bitRateKbps = sf.Get<int32_t>("bitRateKbps");
        row->AddStream(s);
        // The first bad stream refuses the whole channel, with a message that starts with
        // "stream"; channel-level numbers are checked only after every stream passed.
        if (!sf.Ok(why)) {
            row->Release();
            return nullptr;
        }
    }
    return Checked(row, f, why);
}

QJsonObject BlockToJson(const IKestoBlockInfo& row) {
    const CLumoFSBlockInfo* i = row.GetInfo();
    CLumoTime s, e;
    i->GetTimeS(s);
    i->GetTimeE(e);
    QJsonObject o;
    o.insert("id", double(row.GetID()));
    o.insert("idb", i->GetIDB());
    o.insert("idd", i->GetIDD());
    o.insert("state", double(i->GetState()));
    o.insert("clustersUsed", i->GetClusterUsed());
    o.insert("cuid", QString::fromUtf8(i->GetCUID()));
    o.insert("mediaType", i->GetMediaType());
    o.insert("stream", i->GetIDS());
    o.insert("recordTypes", i->GetRecType());
    o.insert("start", TimeToJson(s));
    o.insert("end", TimeToJson(e));
    o.insert("usedSeconds", double(i->GetUsedTime()));
    o.insert("files", i->GetFileNum());
    o.insert("frames", double(i->GetFrameNum()));
    return o;
}

IKestoBlockInfo* BlockFromJson(const QJsonObject& o, std::string* why) {
    Fields f(o, "block");
    IKestoBlockInfo* row = IKestoBlockInfo::CreateObject();
    row->SetID(f.Get<int64_t>("id"));
    CLumoFSBlockInfo* i = row->GetInfo();
    i->SetIDB(f.Get<int>("idb"));
    i->SetIDD(f.Get<int>("idd"));
    i->SetState(f.Get<uint32_t>("state"));
    i->SetClusterUsed(f.Get<int>("clustersUsed"));
    i->SetCUID(textOf(o, "cuid"));
    i->SetMediaType(f.Get<int>("mediaType"));
    i->SetIDS(f.Get<uint8_t>("stream"));
    i->SetRecType(f.Get<uint16_t>("recordTypes"));
    // Times go through timeOf, so a malformed start or end becomes an empty time instead of
    // refusing the block.
    i->SetTimeS(timeOf(o, "start"));
    i->SetTimeE(timeOf(o, "end"));
    i->SetUsedTime(f.Get<uint32_t>("usedSeconds"));
    i->SetFileNum(f.Get<int>("files"));
    i->SetFrameNum(f.Get<uint32_t>("frames"));
    return Checked(row, f, why);
}

QJsonObject SearchParamToJson(const ILumoFSSearchParam& p) {
    QJsonObject o;
    o.insert("start", TimeToJson(p.GetTimeS()));
    o.insert("end", TimeToJson(p.GetTimeE()));
    QJsonArray masks;
    for (int s = 0; s < 3; ++s)
        masks.append(QStringLiteral("0x%1").arg(qulonglong(p.GetChannelMask(s)), 0, 16));
    o.insert("channelMask", masks);
    o.insert("mediaType", p.GetMediaType());
    // As a decimal string, which the reader's U64FromJson accepts and then limits to 32 bits.
    o.insert("recordType", U64ToJson(p.GetRecordType()));
    o.insert("streamType", p.GetStreamType());
    QJsonArray cuids;
    for (const std::string& c : p.GetCUIDs()) cuids.append(QString::fromStdString(c));
    o.insert("cuids", cuids);
    return o;
}

// Stops at the first bad member, leaving p partly set, with the reason in *why. Absent members
// differ: start and end become empty times, mediaType becomes 0 and streamType -1, while absent
// masks and recordType leave p as it was.
bool SearchParamFromJson(const QJsonObject& o, ILumoFSSearchParam* p, QString* why) {
    CLumoTime t;
    if (!TimeFromJson(o.value("start"), &t)) {
        *why = QStringLiteral("start is not a time of the calendar (yyyy-MM-ddTHH:mm:ss[.zzz])");
        return false;
    }
    p->SetTimeS(t);
    if (!TimeFromJson(o.value("end"), &t)) {
        *why = QStringLiteral("end is not a time of the calendar (yyyy-MM-ddTHH:mm:ss[.zzz])");
        return false;
    }
    p->SetTimeE(t);
    const QJsonValue masks = o.value("channelMask");
    if (!masks.isUndefined()) {
        if (!masks.isArray() || masks.toArray().size() > 3) {
            *why = QStringLiteral("channelMask is not a list of up to three masks (main, sub, third)");
            return false;
        }
        const QJsonArray a = masks.toArray();
        for (int s = 0; s < a.size(); ++s) {
            uint64_t m = 0;
            if (!U64FromJson(a.at(s), &m)) {
                *why = QStringLiteral("channelMask[%1] is not a 64-bit mask").arg(s);
                return false;
            }
            p->SetChannelMask(s, m);
        }
    }
    const QJsonValue media = o.value("mediaType");
    int64_t mediaType = 0;
    std::string bad;
    // Must be a JSON number; IntFromJson alone would also take a numeric string.
    if (!media.isUndefined() &&
        (!media.isDouble() || !IntFromJson(media, kIntMin, kIntMax, &mediaType, &bad))) {
        *why = QStringLiteral("mediaType is not a whole number");
        return false;
    }
    p->SetMediaType(int(mediaType));
    const QJsonValue types = o.value("recordType");
    if (!types.isUndefined()) {
        uint64_t m = 0;
        // The mask must fit 32 bits, since SetRecordType takes a uint32_t: "0x1FFFFFFFF" is
        // refused.
        if (!U64FromJson(types, &m) || m > 0xFFFFFFFFull) {
            *why = QStringLiteral("recordType is not a 32-bit mask");
            return false;
        }
        p->SetRecordType(static_cast<uint32_t>(m));
    }
    const QJsonValue stream = o.value("streamType");
    int64_t streamType = -1;
    // -1 is the default when absent and is also accepted when sent; 3 or "1" is refused.
    if (!stream.isUndefined() && (!stream.isDouble() || !IntFromJson(stream, -1, 2, &streamType, &bad))) {
        *why = QStringLiteral("streamType is not -1, 0, 1 or 2");
        return false;
    }
    p->SetStreamType(int(streamType));
    const QJsonValue cuids = o.value("cuids");
    if (!cuids.isUndefined()) {
        if (!cuids.isArray()) {
            *why = QStringLiteral("cuids is not a list of texts");
            return false;
        }
        // Any non-string item refuses the whole list; items before it have already been added to p
        // by then.
        for (const QJsonValue& c : cuids.toArray()) {
            if (!c.isString()) {
                *why = QStringLiteral("cuids is not a list of texts");
                return false;
            }
            p->AddCUID(c.toString().toUtf8().constData());
        }
    }
    return true;
}

// The columns of a search answer's file row, in order: SearchAnswerWriter::Add writes them in this
// order, ReadSearchAnswer demands this exact list, and kFileNumberRange refers to them by index.
const char* const kFileFields[] = {"disk",      "block",       "file",       "start",      "end",
                                   "channel",   "stream",      "recordType", "cuid",       "size",
                                   "width",     "height",      "videoCodec", "audioCodec", "frameRate",
                                   "diskIndex", "blockNumber", "fileIndex"};
const int kFileFieldCount = int(sizeof kFileFields / sizeof kFileFields[0]);

namespace {

// Quote, backslash and control bytes are escaped; bytes of 0x80 and above are copied as they are,
// so UTF-8 text passes through unchanged.
void putString(std::string* out, const std::string& v) {
    out->push_back('"');
    bool plain = true;
    for (unsigned char c : v)
        if (c == '"' || c == '\\' || c < 0x20) plain = false;
    // Most texts need no escape: they are appended in one piece after a single scan.
    if (plain) {
        out->append(v);
        out->push_back('"');
        return;
    }
    for (unsigned char c : v) {
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(char(c));
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out->append(buf);
        } else {
            out->push_back(char(c));
        }
    }
    out->push_back('"');
}

void putInt(std::string* out, int64_t v) {
    // 24 bytes hold any int64_t, which is at most 20 characters including the sign.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out->append(buf, r.ptr);
}

void putDigits(char* p, int v, int n) {
    // Writes exactly n digits from the right, padding with zeros and dropping any higher digits: v
    // 42 with n 5 gives "00042".
    for (int i = n - 1; i >= 0; --i, v /= 10) p[i] = char('0' + v % 10);
}

// As MakeBlockDirName, without its formatting call: this runs once per file of an answer.
void putBlockName(std::string* out, int number) {
    if (number < 0 || number > 99999) {
        out->append("\"\"");
        return;
    }
    // The template already holds the quotes; digits go after '"blk', and the ten characters are
    // appended without the terminator.
    char b[11] = "\"blk00000\"";
    putDigits(b + 4, number, 5);
    out->append(b, 10);
}

void putTime(std::string* out, const CLumoTime& t) {
    if (t.IsEmpty()) {
        out->append("null");
        return;
    }
    // Always with three digits of milliseconds, the fixed 23-character form that timeOfText reads
    // without parsing.
    char b[26] = "\"0000-00-00T00:00:00.000\"";
    putDigits(b + 1, t.GetYear(), 4);
    putDigits(b + 6, t.GetMonth(), 2);
    putDigits(b + 9, t.GetDay(), 2);
    putDigits(b + 12, t.GetHour(), 2);
    putDigits(b + 15, t.GetMinute(), 2);
    putDigits(b + 18, t.GetSecond(), 2);
    putDigits(b + 21, t.GetMS(), 3);
    out->append(b, 25);
}

// A reader of just what the search answer holds: objects, arrays, strings, integers, true,
// false and null; anything else is an error.
class Reader {
public:
    // Holds pointers into s, which must outlive the reader and stay unchanged.
    explicit Reader(const std::string& s) : m_p(s.data()), m_end(s.data() + s.size()) {}
    bool ok() const { return m_ok; }
    void ws() {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t')) ++m_p;
    }
    bool peek(char c) {
        ws();
        return m_p < m_end && *m_p == c;
    }
    bool take(char c) {
        if (!peek(c)) return false;
        ++m_p;
        return true;
    }
    void expect(char c) {
        // Failure is sticky: later calls still move on, but ok() stays false, so a caller can
        // check once after a run of steps.
        if (!take(c)) m_ok = false;
    }
    void fail() { m_ok = false; }
    bool atEnd() const { return m_p == m_end; }
    // The items of a list or an object whose opening bracket was taken, up to and with `close`:
    // none (the bracket closes at once), or `each` for each item, separated by commas.
    template <class Each>
    void items(char close, Each each) {
        // Handles the empty container "[]" or "{}"; an item that fails stops the loop before any
        // further comma is taken.
        if (take(close)) return;
        do {
            each();
        } while (m_ok && take(','));
        expect(close);
    }
    bool string(std::string* v) {
        v->clear();
        // Assigning false to m_ok both marks the failure and returns false; the same form recurs
        // below.
        if (!take('"')) return m_ok = false;
        // Most texts hold no escape: take them in one piece.
        const char* q = m_p;
        while (q < m_end && *q != '"' && *q != '\\') ++q;
        // With no escape before the closing quote, the text is copied in one piece; otherwise the
        // loop below decodes it from the start.
        if (q < m_end && *q == '"') {
            v->assign(m_p, q);
            m_p = q + 1;
            return true;
        }
        while (m_p < m_end && *m_p != '"') {
            if (*m_p != '\\') {
                v->push_back(*m_p++);
                continue;
            }
            if (++m_p >= m_end) return m_ok = false;
            const char e = *m_p++;
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    v->push_back(e);
                    break;
                case 'b':
                    v->push_back('\b');
                    break;
                case 'f':
                    v->push_back('\f');
                    break;
                case 'n':
                    v->push_back('\n');
                    break;
                case 'r':
                    v->push_back('\r');
                    break;
                case 't':
                    v->push_back('\t');
                    break;
                case 'u': {
                    unsigned cp = 0;
                    if (!hex4(&cp)) return m_ok = false;
                    if (cp >= 0xD800 && cp < 0xDC00) {
                        unsigned lo = 0;
                        if (m_end - m_p < 6 || m_p[0] != '\\' || m_p[1] != 'u') return m_ok = false;
                        m_p += 2;
                        if (!hex4(&lo) || lo < 0xDC00 || lo > 0xDFFF) return m_ok = false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    }
                    utf8(cp, v);
                    break;
                }
                default:
                    return m_ok = false;
            }
        }
        // Input that ends before the closing quote is a failure.
        if (m_p >= m_end) return m_ok = false;
        ++m_p;
        return true;
    }
    bool integer(int64_t* v) {
        ws();
        // from_chars for int64_t takes a leading '-' but not '+', and fails on overflow; on "1.5"
        // it stops at the '.', which the next expect then refuses.
        const auto r = std::from_chars(m_p, m_end, *v);
        if (r.ec != std::errc() || r.ptr == m_p) return m_ok = false;
        m_p = r.ptr;
        return true;
    }
    // A string or null.
    bool stringOrNull(std::string* v) {
        ws();
        // null gives empty text, which timeOfText reads as an empty time.
        if (m_end - m_p >= 4 && std::memcmp(m_p, "null", 4) == 0) {
            m_p += 4;
            v->clear();
            return true;
        }
        return string(v);
    }
    bool boolean(bool* v) {
        ws();
        if (m_end - m_p >= 4 && std::memcmp(m_p, "true", 4) == 0) {
            m_p += 4;
            *v = true;
            return true;
        }
        if (m_end - m_p >= 5 && std::memcmp(m_p, "false", 5) == 0) {
            m_p += 5;
            *v = false;
            return true;
        }
        return m_ok = false;
    }
    // Skips any value (for keys this reader does not know), nested at most 64 deep.
    void skip(int depth = 0) {
        ws();
        if (depth > 64 || m_p >= m_end) {
            m_ok = false;
            return;
        }
        std::string s;
        int64_t n;
        bool b;
        if (*m_p == '"') {
            string(&s);
        } else if (*m_p == '{' || *m_p == '[') {
            const char close = *m_p == '{' ? '}' : ']';
            const bool object = *m_p == '{';
            ++m_p;
            items(close, [&] {
                if (object) {
                    string(&s);
                    expect(':');
                }
                skip(depth + 1);
            });
        } else if (*m_p == 't' || *m_p == 'f') {
            boolean(&b);
        } else if (*m_p == 'n') {
            // Anything starting with 'n' other than "null" goes to string, which fails because
            // there is no opening quote.
            stringOrNull(&s);
        } else {
            integer(&n);
        }
    }

private:
    bool hex4(unsigned* v) {
        // Fails without moving when fewer than four characters remain; on a bad digit it has
        // already moved past it, but by then the reader has failed.
        if (m_end - m_p < 4) return false;
        *v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *m_p++;
            *v <<= 4;
            if (c >= '0' && c <= '9')
                *v |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                *v |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                *v |= unsigned(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }
    static void utf8(unsigned cp, std::string* v) {
        // Encodes by range: one byte below 0x80, two below 0x800, three below 0x10000, four above.
        if (cp < 0x80) {
            v->push_back(char(cp));
        } else if (cp < 0x800) {
            v->push_back(char(0xC0 | (cp >> 6)));
            v->push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            v->push_back(char(0xE0 | (cp >> 12)));
            v->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            v->push_back(char(0x80 | (cp & 0x3F)));
        } else {
            v->push_back(char(0xF0 | (cp >> 18)));
            v->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            v->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            v->push_back(char(0x80 | (cp & 0x3F)));
        }
    }

    const char* m_p;
    const char* m_end;
    bool m_ok = true;
};

// The numbers of a search answer's file row in their order, with the range of what each fills.
struct NumberRange {
    int field;  // its index in kFileFields
    int64_t lo, hi;
};
// Lined up with v[] in ReadSearchAnswer: entries 0 to 2 are channel, stream and recordType (fields
// 5 to 7), and entries 3 to 11 are fields 9 to 17. cuid, field 8, is text and has none. Width and
// height are limited to 0..65535 and the codecs to 0..255, because those values are cast to
// uint16_t and uint8_t.
const NumberRange kFileNumberRange[12] = {{5, kIntMin, kIntMax},  {6, kIntMin, kIntMax},
                                          {7, kIntMin, kIntMax},  {9, 0, std::numeric_limits<int64_t>::max()},
                                          {10, 0, 65535},         {11, 0, 65535},
                                          {12, 0, 255},           {13, 0, 255},
                                          {14, kIntMin, kIntMax}, {15, kIntMin, kIntMax},
                                          {16, kIntMin, kIntMax}, {17, kIntMin, kIntMax}};

// "yyyy-MM-ddTHH:mm:ss.zzz" at fixed places; empty text gives an empty time.
bool timeOfText(const std::string& s, CLumoTime* t) {
    *t = CLumoTime();
    // Empty text, such as a null read by stringOrNull, is an empty time and no error.
    if (s.empty()) return true;
    if (s.size() == 23 && s[4] == '-' && s[7] == '-' && s[10] == 'T' && s[13] == ':' && s[16] == ':' &&
        s[19] == '.') {
        auto num = [&](int at, int n) {
            int v = 0;
            for (int i = at; i < at + n; ++i) {
                // A non-digit gives -1, which the range check after it refuses.
                if (s[size_t(i)] < '0' || s[size_t(i)] > '9') return -1;
                v = v * 10 + (s[size_t(i)] - '0');
            }
            return v;
        };
        const int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2),
                  se = num(17, 2), ms = num(20, 3);
        // Checks each part alone: the day may be up to 31 in any month and the second up to 61,
        // with no check against the calendar as TimeFromJson does.
        if (y > 0 && mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h >= 0 && h < 24 && mi >= 0 && mi < 60 &&
            se >= 0 && se < 62 && ms >= 0) {
            t->SetYear(y);
            t->SetMonth(mo);
            t->SetDay(d);
            t->SetHour(h);
            t->SetMinute(mi);
            t->SetSecond(se);
            t->SetMS(ms);
            return true;
        }
        return false;
    }
    // Any other form goes to CLumoTime's own ISO 8601 parser.
    return t->ParseISO8601(s.c_str());
}

}  // namespace

// Only letters, digits and - . _ ~ stay as they are; every other byte becomes % and two upper-case
// hex digits. '/' becomes "%2F", so a name cannot add a path segment, and a space becomes "%20".
void AppendPercentEncoded(std::string* out, const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out->push_back(char(c));
        } else {
            out->push_back('%');
            out->push_back(hex[c >> 4]);
            out->push_back(hex[c & 15]);
        }
    }
}

SearchAnswerWriter::SearchAnswerWriter(std::string* out) : m_out(out) {
    out->clear();
    // Reserved up front so that a page of rows seldom makes the string grow. The header is written
    // here, Add appends rows and Finish closes the object; no Add may follow Finish.
    out->reserve(64 * 1024);
    out->append("{\"fields\":[");
    for (int i = 0; i < kFileFieldCount; ++i) {
        if (i) out->push_back(',');
        putString(out, kFileFields[i]);
    }
    out->append("],\"files\":[");
}

void SearchAnswerWriter::Add(const WireFile& f) {
    std::string* out = m_out;
    // m_first decides the comma, so the first row has none before it.
    if (!m_first) out->push_back(',');
    m_first = false;
    out->push_back('[');
    putString(out, *f.disk);
    out->push_back(',');
    putBlockName(out, f.block);
    out->push_back(',');
    putString(out, *f.file);
    out->push_back(',');
    putTime(out, CLumoTime::FromEpochMs(f.startMs));
    out->push_back(',');
    putTime(out, CLumoTime::FromEpochMs(f.endMs));
    // The order must match kFileFields: channel, stream and recordType come before cuid.
    for (int64_t v : {int64_t(f.channel), int64_t(f.stream), int64_t(f.recordType)}) {
        out->push_back(',');
        putInt(out, v);
    }
    out->push_back(',');
    putString(out, *f.cuid);
    for (int64_t v :
         {int64_t(f.size), int64_t(f.width), int64_t(f.height), int64_t(f.videoCodec), int64_t(f.audioCodec),
          int64_t(f.frameRate), int64_t(f.diskIndex), int64_t(f.block), int64_t(f.fileIndex)}) {
        out->push_back(',');
        putInt(out, v);
    }
    out->push_back(']');
}

void SearchAnswerWriter::Finish(uint64_t cursor, bool more) {
    m_out->append("],\"cursor\":\"");
    // The cursor is a quoted decimal string, so a reader that parses numbers as doubles does not
    // round it.
    putInt(m_out, int64_t(cursor));
    m_out->append(more ? "\",\"more\":true}" : "\",\"more\":false}");
}

// Members may come in any order and unknown ones are skipped. The out values are reset first, so a
// failure leaves cursor 0 and more false. Rows go to each while being read, so some rows may
// already have been handed over when a later member fails.
bool ReadSearchAnswer(const std::string& body, const std::string& uriBase,
                      const std::function<void(const CLumoFileDesc&)>& each, uint64_t* cursor, bool* more,
                      std::string* why) {
    Reader r(body);
    *cursor = 0;
    *more = false;
    // bad is empty unless refuse ran, which tells an answer that is malformed apart from one the
    // recorder builds otherwise.
    std::string bad;  // why the answer, well-formed as it may be, cannot be taken
    // Failing the reader as well makes the enclosing items loops stop at once.
    auto refuse = [&](std::string text) {
        bad = std::move(text);
        r.fail();
    };
    std::string key, text;
    bool sawFiles = false;
    r.expect('{');
    if (r.ok()) r.items('}', [&] {
        r.string(&key);
        r.expect(':');
        if (!r.ok()) return;
        if (key == "fields") {
            r.expect('[');
            int i = 0;
            if (r.ok()) r.items(']', [&] {
                r.string(&text);
                if (!r.ok()) return;
                // The header must name exactly the columns of kFileFields, in order: an extra,
                // missing or renamed field is refused.
                if (i >= kFileFieldCount || text != kFileFields[i])
                    return refuse("the recorder describes its files otherwise (field " + text + ")");
                ++i;
            });
            if (r.ok() && i != kFileFieldCount) refuse("the recorder describes its files otherwise");
        } else if (key == "files") {
            sawFiles = true;
            r.expect('[');
            std::string disk, block, file, start, end, cuid, uri;
            CLumoFileDesc desc;  // one for all rows: its texts keep their room
            // Every setter below runs for each row, so nothing carries over from the previous row.
            CLumoFileDesc* d = &desc;
            if (r.ok()) r.items(']', [&] {
                int64_t v[12] = {0};
                r.expect('[');
                r.string(&disk);
                r.expect(',');
                r.string(&block);
                r.expect(',');
                r.string(&file);
                r.expect(',');
                r.stringOrNull(&start);
                r.expect(',');
                r.stringOrNull(&end);
                for (int i = 0; i < 3; ++i) {
                    r.expect(',');
                    r.integer(&v[i]);
                }
                r.expect(',');
                r.string(&cuid);
                for (int i = 3; i < 12; ++i) {
                    r.expect(',');
                    r.integer(&v[i]);
                }
                r.expect(']');
                // A malformed row stops the answer before any range check or call of each.
                if (!r.ok()) return;
                for (int i = 0; i < 12; ++i)
                    if (v[i] < kFileNumberRange[i].lo || v[i] > kFileNumberRange[i].hi)
                        return refuse(std::string("a file's ") + kFileFields[kFileNumberRange[i].field] +
                                      " is out of range: " + std::to_string(v[i]));
                CLumoTime ts, te;
                if (!timeOfText(start, &ts) || !timeOfText(end, &te)) return refuse("a file's time is not a time");
                d->SetTimeS(ts);
                d->SetTimeE(te);
                // The URI is uriBase, then the encoded disk, block and file joined by '/': disk "d
                // 1" gives "d%201/blk00007/" and then the file name.
                uri = uriBase;
                AppendPercentEncoded(&uri, disk);
                uri += '/';
                AppendPercentEncoded(&uri, block);
                uri += '/';
                AppendPercentEncoded(&uri, file);
                d->SetURI(uri.c_str());
                d->SetFileName(file.c_str());
                d->SetSaveFileName(file.c_str());
                d->SetChannel(int(v[0]));
                d->SetStreamType(int(v[1]));
                d->SetRecordType(int(v[2]));
                d->SetCUID(cuid.c_str());
                d->SetSize(uint64_t(v[3]));
                d->SetResolution(uint16_t(v[4]), uint16_t(v[5]));
                d->SetCodecs(uint8_t(v[6]), uint8_t(v[7]));
                d->SetFrameRate(int(v[8]));
                d->SetLocation(int(v[9]), int(v[10]), int(v[11]));
                // desc is overwritten by the next row, so each must copy what it keeps.
                each(desc);
            });
        } else if (key == "cursor") {
            r.string(&text);
            if (!r.ok()) return;
            uint64_t c = 0;
            // The whole text must be a decimal number: "12a" and an empty text are refused.
            const auto res = std::from_chars(text.data(), text.data() + text.size(), c);
            if (res.ec != std::errc() || res.ptr != text.data() + text.size())
                return refuse("the cursor is not a number");
            *cursor = c;
        } else if (key == "more") {
            // Must be a literal true or false; any other value fails the reader.
            r.boolean(more);
        } else {
            r.skip();
        }
    });
    // Checked before ok(), so the specific reason from refuse wins over the generic one.
    if (!bad.empty()) {
        *why = bad;
        return false;
    }
    r.ws();
    // An answer without "files", or with anything after its closing brace, is refused.
    if (!r.ok() || !sawFiles || !r.atEnd()) {
        *why = "the answer is not a search answer";
        return false;
    }
    return true;
}

// A compact JSON object with the members error, code, reason and detail.
QByteArray ErrorBody(const QString& text, int code, int reason, const std::string& detail) {
    QJsonObject o;
    o.insert("error", text);
    o.insert("code", code);
    o.insert("reason", reason);
    o.insert("detail", QString::fromStdString(detail));
    return Compact(o);
}

QByteArray Compact(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

}  // namespace wire
}  // namespace kesto
