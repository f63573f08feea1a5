#include <QtTest>

#include "LumoBase/LumoBase.h"
#include "LumoBase/lumoprint.h"
#include "LumoBase/peerkey.h"
#include "LumoBase/refusallog.h"
#include "VantelCore/VantelCore.h"

namespace {

struct Recorder : CLumoObject {
    QList<int> codes;
    ILumoSignal* detachFrom = nullptr;
    ILumoCallback* self = nullptr;
};

int recordHandler(CLumoObject* owner, int code, void*, void*, void*) {
    auto* r = static_cast<Recorder*>(owner);
    r->codes << code;
    if (r->detachFrom) r->detachFrom->Detach(r->self, &ILumoCallback::OnSignal);
    return 0;
}

}  // namespace

class TestLumoBase : public QObject {
    Q_OBJECT
private slots:
    void iso8601_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("shown");
        QTest::newRow("date and time") << "2026-03-04T05:06:07" << true << "2026-03-04 05:06:07.000";
        QTest::newRow("fraction") << "2026-03-04T05:06:07.5" << true << "2026-03-04 05:06:07.500";
        QTest::newRow("zone ignored") << "2026-03-04T05:06:07Z" << true << "2026-03-04 05:06:07.000";
        QTest::newRow("date only") << "2026-12-31" << true << "2026-12-31 00:00:00.000";
        QTest::newRow("bad month") << "2026-13-01T00:00:00" << false << "";
        QTest::newRow("garbage") << "yesterday" << false << "";
        QTest::newRow("cut time") << "2026-03-04T05:06" << false << "";
    }
    void iso8601() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QString, shown);
        CLumoTime t;
        QCOMPARE(t.ParseISO8601(text.toUtf8().constData()), ok);
        if (!ok) {
            QVERIFY(t.IsEmpty());
            return;
        }
        CLumoString out;
        t.ToString(out, true);
        QCOMPARE(QString(out.GetBuffer()), shown);
        CLumoString iso;
        t.BuildISO8601(iso);
        CLumoTime back;
        QVERIFY(back.ParseISO8601(iso.GetBuffer()));
        QCOMPARE(back, t);
    }

    void timeArithmetic() {
        CLumoTime t;
        QVERIFY(t.ParseISO8601("2026-12-31T23:59:59.900"));
        CLumoTime later = t;
        later.Add(200);  // crosses the year
        CLumoString s;
        later.ToString(s, true);
        QCOMPARE(QString(s.GetBuffer()), QString("2027-01-01 00:00:00.100"));
        QCOMPARE(CLumoTime::GetTimeSpan(later, t), qint64(200));
        QCOMPARE(CLumoTime::GetTimeSpan(t, later), qint64(-200));
        later.Add(-200);
        QCOMPARE(later, t);

        // The packed engine word keeps whole seconds from 2000 on.
        QCOMPARE(CLumoTime(t.ToPacked(), t.GetMS()), t);
        QCOMPARE(t.ToPacked() >> 26, 26u);
        QCOMPARE(t.ToPacked() & 0x3F, 59u);
        QCOMPARE(later - t, qint64(0));  // whole seconds
        CLumoTime before2000;
        QVERIFY(before2000.ParseISO8601("1999-12-31T23:59:59"));
        QCOMPARE(before2000.ToPacked(), 0u);
        QVERIFY(CLumoTime(0u, 0).IsEmpty());
    }

    void signalCommitAndDetachInHandler() {
        ILumoSignal signal(3);
        Recorder a, b;
        auto* ca = new ILumoCallback(&a, recordHandler);
        auto* cb = new ILumoCallback(&b, recordHandler);
        QCOMPARE(signal.Attach(ca, &ILumoCallback::OnSignal), 0);
        QCOMPARE(signal.Attach(ca, &ILumoCallback::OnSignal), -1);  // once only
        QCOMPARE(signal.Attach(cb, &ILumoCallback::OnSignal), 0);
        QCOMPARE(signal.GetCount(), 2);

        // a detaches itself while being notified; b is still called this time.
        a.detachFrom = &signal;
        a.self = ca;
        QCOMPARE(signal.Commit(nullptr, 3, nullptr, nullptr), 2);
        QCOMPARE(signal.GetCount(), 1);
        QCOMPARE(signal.Commit(nullptr, 4, nullptr, nullptr), 1);
        QCOMPARE(a.codes, QList<int>({3}));
        QCOMPARE(b.codes, QList<int>({3, 4}));
        QCOMPARE(signal.Detach(ca, &ILumoCallback::OnSignal), -1);
        QCOMPARE(signal.Detach(cb, &ILumoCallback::OnSignal), 0);
        delete ca;
        delete cb;
    }

    void stringHelpers() {
        CLumoString s("filer://local/type=rec");
        s.Append("&format=%s&filename=%s", "dav", "/tmp/a b.dav");
        QCOMPARE(QString(s.GetBuffer()), QString("filer://local/type=rec&format=dav&filename=/tmp/a b.dav"));
        QCOMPARE(s.Find("format="), 23);
        QCOMPARE(s.Find("nothing"), -1);
        QVERIFY(CLumoString::IsEqual("stop", "stop"));
        QVERIFY(!CLumoString::IsEqual("stop", "stopp"));
        QVERIFY(!CLumoString::IsEqual("stop", nullptr));
        char* copy = s.Clone();
        QCOMPARE(QString(copy), QString(s.GetBuffer()));
        delete[] copy;
    }

    void listOwnsItsRows() {
        IVantelList* list = IVantelList::CreateObject();
        IVantelText* row = IVantelText::CreateObject("cam-1");
        QCOMPARE(list->Add(row, true, true), 0);
        QCOMPARE(list->Add(row, true, true), -1);  // unique refuses a repeat
        QCOMPARE(row->GetRefCount(), 2);
        QCOMPARE(list->GetCount(), 1);
        list->Release();  // drops the list's reference only
        QCOMPARE(row->GetRefCount(), 1);
        QCOMPARE(QString(row->GetText()), QString("cam-1"));
        row->Release();
    }

    // A peer's text in a log line: whatever bytes it sends, the line stays one line and shows
    // them; well-formed text other than controls passes as it is.
    void escapedPeerText_data() {
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("plain") << QByteArray("cam-1 /a b") << QByteArray("cam-1 /a b");
        QTest::newRow("chinese passes") << QByteArray("\xe6\x91\x84\xe5\x83\x8f") << QByteArray("\xe6\x91\x84\xe5\x83\x8f");
        QTest::newRow("emoji passes") << QByteArray("\xf0\x9f\x98\x80") << QByteArray("\xf0\x9f\x98\x80");
        QTest::newRow("line break") << QByteArray("a\nb\rc\td") << QByteArray("a\\nb\\rc\\td");
        QTest::newRow("escape char") << QByteArray("a\x1b[2Jb") << QByteArray("a\\x1b[2Jb");
        QTest::newRow("backslash") << QByteArray("a\\x0a") << QByteArray("a\\\\x0a");
        QTest::newRow("raw NEL byte") << QByteArray("a\x85" "b") << QByteArray("a\\x85b");
        QTest::newRow("raw CSI byte") << QByteArray("a\x9b" "2J") << QByteArray("a\\x9b2J");
        QTest::newRow("encoded NEL") << QByteArray("a\xc2\x85" "b") << QByteArray("a\\u0085b");
        QTest::newRow("line separator") << QByteArray("a\xe2\x80\xa8" "b") << QByteArray("a\\u2028b");
        // Bidirectional controls would show the rest of the line in another order.
        QTest::newRow("right-to-left override") << QByteArray("a\xe2\x80\xae" "gpj.exe") << QByteArray("a\\u202egpj.exe");
        QTest::newRow("left-to-right mark") << QByteArray("\xe2\x80\x8e" "x") << QByteArray("\\u200ex");
        QTest::newRow("isolate") << QByteArray("\xe2\x81\xa6" "x\xe2\x81\xa9") << QByteArray("\\u2066x\\u2069");
        QTest::newRow("arabic letter mark") << QByteArray("\xd8\x9c") << QByteArray("\\u061c");
        QTest::newRow("next to bidi passes") << QByteArray("\xe2\x80\xaf\xe2\x81\xa5") << QByteArray("\xe2\x80\xaf\xe2\x81\xa5");
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QByteArray("\\xc0\\xaf");
        QTest::newRow("overlong three") << QByteArray("\xe0\x80\x8a") << QByteArray("\\xe0\\x80\\x8a");
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QByteArray("\\xed\\xa0\\x80");
        QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << QByteArray("\\xf4\\x90\\x80\\x80");
        QTest::newRow("cut at the end") << QByteArray("ok\xe6\x91") << QByteArray("ok\\xe6\\x91");
        QTest::newRow("lead then ascii") << QByteArray("\xe6" "a") << QByteArray("\\xe6a");
        QTest::newRow("stray continuation") << QByteArray("\x80\xbf") << QByteArray("\\x80\\xbf");
        QTest::newRow("nul") << QByteArray("a\0b", 3) << QByteArray("a\\x00b");
    }
    void escapedPeerText() {
        QFETCH(QByteArray, in);
        QFETCH(QByteArray, out);
        QCOMPARE(QByteArray::fromStdString(LumoEscapeControl(in.toStdString())), out);
        // Cut anywhere, the result still holds no byte a reader takes for a line break.
        const std::string safe = LumoLogSafe(in.toStdString(), 3);
        for (const char ch : safe) {
            const unsigned char b = static_cast<unsigned char>(ch);
            QVERIFY(b != '\n' && b != '\r' && b != 0x85 && b != 0x0b && b != 0x0c);
        }
    }

    // Peers count at two levels: a host by its address (all of this machine's loopback as one),
    // and an IPv6 LAN by its /64.
    void peerKey_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("network");
        QTest::addColumn<bool>("loopback");
        QTest::newRow("ipv4") << "192.0.2.7" << "192.0.2.7" << "" << false;
        QTest::newRow("ipv4 mapped") << "::ffff:192.0.2.7" << "192.0.2.7" << "" << false;
        QTest::newRow("loopback v4") << "127.0.0.1" << "loopback" << "" << true;
        QTest::newRow("loopback v4 elsewhere in 127/8") << "127.45.6.200" << "loopback" << "" << true;
        QTest::newRow("loopback v4 mapped") << "::ffff:127.0.0.9" << "loopback" << "" << true;
        QTest::newRow("loopback v6") << "::1" << "loopback" << "" << true;
        QTest::newRow("loopback v6 bracketed") << "[::1]" << "loopback" << "" << true;
        QTest::newRow("not loopback: 128.0.0.1") << "128.0.0.1" << "128.0.0.1" << "" << false;
        QTest::newRow("v6 host 1") << "2001:db8:1:2::1" << "2001:db8:1:2::1" << "2001:db8:1:2::/64" << false;
        QTest::newRow("v6 host 2 same /64")
            << "2001:DB8:1:2:aaaa:bbbb:cccc:dddd" << "2001:db8:1:2:aaaa:bbbb:cccc:dddd" << "2001:db8:1:2::/64" << false;
        QTest::newRow("v6 other /64") << "2001:db8:1:3::1" << "2001:db8:1:3::1" << "2001:db8:1:3::/64" << false;
        QTest::newRow("v6 unique local") << "fd77:1:2::100" << "fd77:1:2::100" << "fd77:1:2::/64" << false;
        QTest::newRow("v6 link-local counts alone") << "fe80::1%eth0" << "fe80::1" << "" << false;
        QTest::newRow("v6 bracketed") << "[2001:db8::5]" << "2001:db8::5" << "2001:db8::/64" << false;
        QTest::newRow("not an address") << "x" << "x" << "" << false;
        QTest::newRow("empty") << "" << "" << "" << false;
    }
    void peerKey() {
        QFETCH(QString, address);
        QFETCH(QString, key);
        QFETCH(QString, network);
        QFETCH(bool, loopback);
        const std::string k = LumoPeerKey(address.toStdString());
        const std::string n = LumoPeerNetwork(address.toStdString());
        QCOMPARE(QString::fromStdString(k), key);
        QCOMPARE(QString::fromStdString(n), network);
        QCOMPARE(LumoPeerIsLoopback(address.toStdString()), loopback);
        QVERIFY(!LumoPeerKeyIsNetwork(k));
        QCOMPARE(LumoPeerKeyIsNetwork(n), !network.isEmpty());
    }
};

QTEST_APPLESS_MAIN(TestLumoBase)
#include "tst_lumobase.moc"
