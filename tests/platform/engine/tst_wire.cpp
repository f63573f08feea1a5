// Numbers that a remote recorder (or a client) sends: every one is checked against the field it
// fills before it is taken, so no huge, fractional, negative or non-finite value turns into some
// other number on the way.
#include <QtTest>
#include <limits>

#include "wire.h"

namespace {

// The value of "v" in the JSON text {"v": <text>}; undefined when the text is no JSON.
QJsonValue ValueOf(const QByteArray& text) {
    return QJsonDocument::fromJson("{\"v\": " + text + "}").object().value("v");
}

}  // namespace

// Test cases for the number checks in kesto::wire; QTEST_MAIN runs every private slot, and each
// foo_data slot supplies the rows that foo reads with QFETCH.
class TestWire : public QObject {
    Q_OBJECT
private slots:
    // Columns: the JSON text, the inclusive range lo..hi the field allows, whether the value is
    // taken, and the value expected when it is.
    void intFromJson_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("lo");
        QTest::addColumn<qint64>("hi");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("value");
        // min and max together mean the full signed 64-bit range, so only the kind of value
        // decides those rows.
        const qint64 min = std::numeric_limits<qint64>::min(), max = std::numeric_limits<qint64>::max();
        QTest::newRow("small") << QByteArray("42") << min << max << true << qint64(42);
        QTest::newRow("negative") << QByteArray("-7") << min << max << true << qint64(-7);
        // 0.0 arrives as a double with no fraction, so it is taken as 0.
        QTest::newRow("zero as 0.0") << QByteArray("0.0") << qint64(0) << qint64(10) << true << qint64(0);
        // 2^53 is the largest size at which a double still holds every integer exactly, so this
        // number arrives whole.
        QTest::newRow("2^53") << QByteArray("9007199254740992") << min << max << true
                              << qint64(9007199254740992);
        // Quoted, the 19 digits are read as text and reach max exactly, with no double on the way.
        QTest::newRow("decimal text") << QByteArray("\"9223372036854775807\"") << min << max << true << max;
        QTest::newRow("hex text") << QByteArray("\"0x10\"") << min << max << true << qint64(16);
        QTest::newRow("at the top of the range")
            << QByteArray("65535") << qint64(0) << qint64(65535) << true << qint64(65535);
        // 1e300 is a finite double far beyond qint64; it must be refused, not clamped to max.
        QTest::newRow("1e300") << QByteArray("1e300") << min << max << false << qint64(0);
        QTest::newRow("-1e300") << QByteArray("-1e300") << min << max << false << qint64(0);
        // 1e400 does not fit a double at all; the row expects a refusal, whatever the parser makes
        // of the text.
        QTest::newRow("1e400, beyond any double") << QByteArray("1e400") << min << max << false << qint64(0);
        // As a JSON number, 2^63 becomes exactly the double 2^63, one past max, which must not be
        // cast.
        QTest::newRow("2^63") << QByteArray("9223372036854775808") << min << max << false << qint64(0);
        // Doubles this large lie 2^11 = 2048 apart, so -2^63 - 2048 is the nearest double below
        // min.
        QTest::newRow("-2^63 - 2^11")
            << QByteArray("-9223372036854777856") << min << max << false << qint64(0);
        // The text rows cover the limits in decimal and hex: 0x8000000000000000 is 2^63, and
        // 0x10000000000000000 with 17 digits is 2^64.
        QTest::newRow("2^63 as text")
            << QByteArray("\"9223372036854775808\"") << min << max << false << qint64(0);
        QTest::newRow("2^64 as hex text")
            << QByteArray("\"0x10000000000000000\"") << min << max << false << qint64(0);
        QTest::newRow("2^63 as hex text")
            << QByteArray("\"0x8000000000000000\"") << min << max << false << qint64(0);
        // A fraction is refused rather than truncated; -0.5 would otherwise become 0.
        QTest::newRow("1.5") << QByteArray("1.5") << min << max << false << qint64(0);
        QTest::newRow("-0.5") << QByteArray("-0.5") << min << max << false << qint64(0);
        // NaN is no JSON, so ValueOf yields an undefined value.
        QTest::newRow("NaN, no JSON") << QByteArray("NaN") << min << max << false << qint64(0);
        // A string counts only if all of it is a number; a leading "12" is not enough.
        QTest::newRow("text of no number") << QByteArray("\"12abc\"") << min << max << false << qint64(0);
        QTest::newRow("true") << QByteArray("true") << min << max << false << qint64(0);
        QTest::newRow("null") << QByteArray("null") << min << max << false << qint64(0);
        QTest::newRow("a list") << QByteArray("[1]") << min << max << false << qint64(0);
        // With lo = 0, -1 is refused although it fits a qint64, both as a number and as text.
        QTest::newRow("negative where no sign") << QByteArray("-1") << qint64(0) << max << false << qint64(0);
        QTest::newRow("negative text where no sign")
            << QByteArray("\"-1\"") << qint64(0) << max << false << qint64(0);
        // 65536 is one past hi = 65535.
        QTest::newRow("one above a 16-bit field")
            << QByteArray("65536") << qint64(0) << qint64(65535) << false << qint64(0);
    }
    void intFromJson() {
        QFETCH(QByteArray, json);
        QFETCH(qint64, lo);
        QFETCH(qint64, hi);
        QFETCH(bool, ok);
        // n starts at a marker value, so a refusal can be shown to leave it untouched.
        int64_t n = -12345;
        std::string why;
        QCOMPARE(kesto::wire::IntFromJson(ValueOf(json), lo, hi, &n, &why), ok);
        if (ok) {
            // QTEST compares against the "value" column of the current row.
            QTEST(qint64(n), "value");
            return;
        }
        QCOMPARE(n, int64_t(-12345));  // left alone
        // Every refusal must also give a reason.
        QVERIFY(!why.empty());
    }

    // JSON text holds no NaN or infinity, but a value made in this process may.
    void notFinite() {
        // Only a QJsonValue built in code can hold these values, so they are built directly rather
        // than parsed.
        int64_t n = 0;
        std::string why;
        const qint64 min = std::numeric_limits<qint64>::min(), max = std::numeric_limits<qint64>::max();
        QVERIFY(!kesto::wire::IntFromJson(QJsonValue(qQNaN()), min, max, &n, &why));
        QVERIFY(!kesto::wire::IntFromJson(QJsonValue(qInf()), min, max, &n, &why));
        QVERIFY(!kesto::wire::IntFromJson(QJsonValue(-qInf()), min, max, &n, &why));
        uint64_t u = 0;
        // U64FromJson takes no range or reason, only the output.
        QVERIFY(!kesto::wire::U64FromJson(QJsonValue(qQNaN()), &u));
    }

    // A row with a number its field cannot hold is refused whole, and the reason names the field.
    void rows_data() {
        // kind picks the parser; row is the JSON object; field is empty when the row must be
        // taken, else the name the reason must contain.
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QByteArray>("field");  // empty: taken
        QTest::newRow("disk") << QByteArray("disk")
                              << QByteArray(R"({"id":3,"type":1,"totalKB":1000,"usedKB":10,"state":5})")
                              << QByteArray();
        // A row with none of the numeric keys is still taken, so an absent number is no error.
        QTest::newRow("disk without numbers")
            << QByteArray("disk") << QByteArray(R"({"name":"a"})") << QByteArray();
        QTest::newRow("disk, huge id")
            << QByteArray("disk") << QByteArray(R"({"id":1e300})") << QByteArray("id");
        QTest::newRow("disk, negative size")
            << QByteArray("disk") << QByteArray(R"({"totalKB":-1})") << QByteArray("totalKB");
        QTest::newRow("disk, negative state")
            << QByteArray("disk") << QByteArray(R"({"state":-1})") << QByteArray("state");
        QTest::newRow("disk, fractional type")
            << QByteArray("disk") << QByteArray(R"({"type":1.5})") << QByteArray("type");
        // Numbers inside the streams list are checked as well as those at the top level.
        QTest::newRow("channel") << QByteArray("channel")
                                 << QByteArray(R"({"id":1,"streams":[{"id":0,"width":1920,"height":1080}]})")
                                 << QByteArray();
        // 70000 is above 65535, the largest 16-bit value.
        QTest::newRow("channel, width beyond 16 bits")
            << QByteArray("channel") << QByteArray(R"({"id":1,"streams":[{"width":70000}]})")
            << QByteArray("width");
        QTest::newRow("channel, negative codec")
            << QByteArray("channel") << QByteArray(R"({"id":1,"streams":[{"videoCodec":-1}]})")
            << QByteArray("videoCodec");
        QTest::newRow("block") << QByteArray("block")
                               << QByteArray(R"({"id":2,"idb":7,"frames":100,"stream":1})") << QByteArray();
        // -2^63 is exactly qint64 min and exactly a double, so a block id takes it.
        QTest::newRow("block, -2^63 id")
            << QByteArray("block") << QByteArray(R"({"id":-9223372036854775808})") << QByteArray();
        QTest::newRow("block, 2^63 frames")
            << QByteArray("block") << QByteArray(R"({"frames":9223372036854775808})") << QByteArray("frames");
        // 256 is one above 255, the largest 8-bit value.
        QTest::newRow("block, stream beyond 8 bits")
            << QByteArray("block") << QByteArray(R"({"stream":256})") << QByteArray("stream");
        // 4294967296 is 2^32, above the largest int.
        QTest::newRow("block, idb beyond int")
            << QByteArray("block") << QByteArray(R"({"idb":4294967296})") << QByteArray("idb");
    }
    void rows() {
        QFETCH(QByteArray, kind);
        QFETCH(QByteArray, row);
        QFETCH(QByteArray, field);
        // An unreadable row would give an empty object here, which the parsers see as a row
        // without numbers.
        const QJsonObject o = QJsonDocument::fromJson(row).object();
        std::string why;
        // The three parsers return different types, cast to IVantelData so one pointer serves all;
        // any kind other than disk or channel goes to BlockFromJson.
        IVantelData* r = kind == "disk" ? static_cast<IVantelData*>(kesto::wire::DiskFromJson(o, &why))
                         : kind == "channel"
                             ? static_cast<IVantelData*>(kesto::wire::ChannelFromJson(o, &why))
                             : static_cast<IVantelData*>(kesto::wire::BlockFromJson(o, &why));
        if (field.isEmpty()) {
            QVERIFY2(r, why.c_str());
            // An accepted row is released here.
            r->Release();
            return;
        }
        QVERIFY(!r);
        // On refusal the reason must name the field, and it is printed if the check fails.
        QVERIFY2(QByteArray::fromStdString(why).contains(field), why.c_str());
    }

    // A search answer's file numbers are checked too: a width that no picture has, a negative
    // size, are not cut down to something else.
    void searchAnswerNumbers_data() {
        // The numbers are spliced into one file row after its first five entries; "c" is the cuid,
        // 1000 the size and 1920 the width.
        QTest::addColumn<QByteArray>("numbers");  // channel..recordType, cuid, size..fileIndex
        QTest::addColumn<bool>("ok");
        QTest::newRow("plain") << QByteArray(R"(0,0,1,"c",1000,1920,1080,2,0,25,0,3,1)") << true;
        // -1 in the frame rate position is taken, though -1 as the size is refused.
        QTest::newRow("unknown frame rate") << QByteArray(R"(0,0,1,"c",1000,1920,1080,2,0,-1,0,3,1)") << true;
        QTest::newRow("width beyond 16 bits")
            << QByteArray(R"(0,0,1,"c",1000,70000,1080,2,0,25,0,3,1)") << false;
        QTest::newRow("negative size") << QByteArray(R"(0,0,1,"c",-1,1920,1080,2,0,25,0,3,1)") << false;
        QTest::newRow("codec beyond 8 bits")
            << QByteArray(R"(0,0,1,"c",1000,1920,1080,300,0,25,0,3,1)") << false;
        // 4294967296 is 2^32, too big for an int channel.
        QTest::newRow("channel beyond int")
            << QByteArray(R"(4294967296,0,1,"c",1000,1920,1080,2,0,25,0,3,1)") << false;
        QTest::newRow("a fraction") << QByteArray(R"(0,0,1,"c",1000.5,1920,1080,2,0,25,0,3,1)") << false;
        QTest::newRow("beyond 64 bits") << QByteArray(R"(0,0,1,"c",1e300,1920,1080,2,0,25,0,3,1)") << false;
    }
    void searchAnswerNumbers() {
        QFETCH(QByteArray, numbers);
        QFETCH(bool, ok);
        std::string fields;
        // The field list is built from kFileFields, so the header always names the columns in the
        // order the reader expects.
        for (int i = 0; i < kesto::wire::kFileFieldCount; ++i)
            fields += std::string(i ? "," : "") + "\"" + kesto::wire::kFileFields[i] + "\"";
        // One file row, a cursor given as the text "1", and more false.
        const std::string body = "{\"fields\":[" + fields +
                                 "],\"files\":[[\"d\",\"blk00000\",\"f.dav\",null,null," +
                                 numbers.toStdString() + "]],\"cursor\":\"1\",\"more\":false}";
        int seen = 0;
        uint64_t cursor = 0;
        bool more = true;
        std::string why;
        QCOMPARE(
            kesto::wire::ReadSearchAnswer(
                body, "http://h/records/", [&seen](const CLumoFileDesc&) { ++seen; }, &cursor, &more, &why),
            ok);
        // A refused answer delivers no file to the callback, not even the row before the bad
        // number.
        QCOMPARE(seen, ok ? 1 : 0);
        if (!ok) QVERIFY(!why.empty());
    }

    // The shapes of a search answer: empty lists and objects anywhere, as the recorder sends
    // them for a search that finds nothing, and answers that are no search answer.
    void searchAnswerShapes_data() {
        // The {fields} placeholder is replaced by the full field list in searchAnswerShapes.
        QTest::addColumn<QByteArray>("body");  // {fields}: the recorder's field list
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("files");
        QTest::addColumn<bool>("more");
        // The same row layout as in searchAnswerNumbers, with valid numbers.
        const QByteArray row = R"(["d","blk00000","f.dav",null,null,0,0,1,"c",1000,1920,1080,2,0,25,0,3,1])";
        QTest::newRow("no files") << QByteArray(R"({"fields":[{fields}],"files":[],"cursor":"0","more":false})")
                                  << true << 0 << false;
        // Spaces and a trailing newline between the tokens are allowed.
        QTest::newRow("no files, spaced")
            << QByteArray("{ \"fields\" : [ {fields} ] , \"files\" : [ ] , \"cursor\" : \"0\" , \"more\" : false }\n")
            << true << 0 << false;
        QTest::newRow("one file") << R"({"fields":[{fields}],"files":[)" + row + R"(],"cursor":"7","more":true})"
                                  << true << 1 << true;
        QTest::newRow("two files") << R"({"fields":[{fields}],"files":[)" + row + "," + row +
                                          R"(],"cursor":"7","more":false})"
                                   << true << 2 << false;
        // Keys may come in any order, and an answer without cursor or more is still taken; more
        // then reads false.
        QTest::newRow("files first, no cursor") << QByteArray(R"({"files":[],"fields":[{fields}]})") << true << 0
                                                << false;
        // Unknown keys are skipped even when their values are nested empty lists and objects.
        QTest::newRow("unknown keys with empty values")
            << QByteArray(R"({"x":[],"y":{},"z":[[],{}],"fields":[{fields}],"files":[],"more":false})") << true << 0
            << false;
        QTest::newRow("empty object") << QByteArray("{}") << false << 0 << false;
        // An empty field list is refused like a missing one.
        QTest::newRow("no fields") << QByteArray(R"({"fields":[],"files":[]})") << false << 0 << false;
        QTest::newRow("files not closed") << QByteArray(R"({"fields":[{fields}],"files":[)") << false << 0 << false;
        QTest::newRow("two closings") << QByteArray(R"({"fields":[{fields}],"files":[]]})") << false << 0 << false;
        QTest::newRow("a trailing comma") << QByteArray(R"({"fields":[{fields}],"files":[],})") << false << 0
                                          << false;
        // Any text after the closing brace makes the answer invalid.
        QTest::newRow("more after the answer") << QByteArray(R"({"fields":[{fields}],"files":[]}{})") << false << 0
                                               << false;
        // A cursor string must be all digits; "12x" is refused.
        QTest::newRow("a cursor that is no number")
            << QByteArray(R"({"fields":[{fields}],"files":[],"cursor":"12x"})") << false << 0 << false;
        QTest::newRow("empty") << QByteArray() << false << 0 << false;
    }
    void searchAnswerShapes() {
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(int, files);
        QFETCH(bool, more);
        QByteArray fields;
        for (int i = 0; i < kesto::wire::kFileFieldCount; ++i)
            fields += QByteArray(i ? "," : "") + "\"" + kesto::wire::kFileFields[i] + "\"";
        body.replace("{fields}", fields);
        int seen = 0;
        // cursor and saidMore start with other values than expected, so the check at the end
        // proves the reader wrote more, even when the answer has no more key.
        uint64_t cursor = 99;
        bool saidMore = !more;
        std::string why;
        QCOMPARE(kesto::wire::ReadSearchAnswer(
                     body.toStdString(), "http://h/records/", [&seen](const CLumoFileDesc&) { ++seen; }, &cursor,
                     &saidMore, &why),
                 ok);
        if (!ok) {
            QVERIFY(!why.empty());
            return;
        }
        QCOMPARE(seen, files);
        QCOMPARE(saidMore, more);
    }

    // What the recorder writes, the client reads back: none, one and several files.
    void searchAnswerRoundTrip() {
        // Zero, one and three files; only the run with three says more.
        for (int n : {0, 1, 3}) {
            std::string answer;
            // The writer appends its output to answer.
            kesto::wire::SearchAnswerWriter writer(&answer);
            const std::string disk = "disk 1", file = "c01_s0_r0_20240501_100000.dav", cuid = "CAM-1";
            for (int i = 0; i < n; ++i)
                writer.Add(kesto::wire::WireFile{&disk, i, &file, 1714557600000, 1714557660000, 0, 0, 0, &cuid, 10,
                                                 64, 48, 2, 0, 25, 0, i});
            // Finish writes cursor n and more for n == 3, which the checks below read back.
            writer.Finish(uint64_t(n), n == 3);
            int seen = 0;
            uint64_t cursor = 0;
            bool more = false;
            std::string why;
            QVERIFY2(kesto::wire::ReadSearchAnswer(
                         answer, "http://h/records/", [&seen](const CLumoFileDesc&) { ++seen; }, &cursor, &more,
                         &why),
                     why.c_str());
            QCOMPARE(seen, n);
            QCOMPARE(cursor, uint64_t(n));
            QCOMPARE(more, n == 3);
        }
    }
};

// QTEST_MAIN supplies main; the moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TestWire)
#include "tst_wire.moc"
