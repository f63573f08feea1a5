// The one masking of stream passwords in shown and logged URLs.
#include <QtTest>

#include "VantelCore/urlmask.h"

class TestUrlMask : public QObject {
    Q_OBJECT

private slots:
    void masked_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        QTest::newRow("user and password") << "rtsp://admin:S3cretPW@10.0.0.1:554/mode=real&idc=1&ids=1"
                                           << "rtsp://admin:****@10.0.0.1:554/mode=real&idc=1&ids=1";
        QTest::newRow("other scheme") << "quii://admin:482916@192.168.1.10:34567/mode=real&idc=1&ids=1"
                                      << "quii://admin:****@192.168.1.10:34567/mode=real&idc=1&ids=1";
        QTest::newRow("@ in the password") << "rtsp://admin:p@ss@w@rd@cam.local/live"
                                           << "rtsp://admin:****@cam.local/live";
        QTest::newRow("encoded @ in the password") << "rtsp://u:p%40ss@h/x" << "rtsp://u:****@h/x";
        QTest::newRow(": in the password") << "rtsp://u:a:b:c@h:554/x" << "rtsp://u:****@h:554/x";
        QTest::newRow("empty password") << "rtsp://u:@h/x" << "rtsp://u:****@h/x";
        QTest::newRow("empty user") << "rtsp://:pw@h/x" << "rtsp://:****@h/x";
        QTest::newRow("no path") << "rtsp://u:pw@h:554" << "rtsp://u:****@h:554";
        QTest::newRow("query right after the host") << "rtsp://u:pw@h?x=1" << "rtsp://u:****@h?x=1";
        QTest::newRow("@ in the query") << "rtsp://u:pw@h/x?a=@b" << "rtsp://u:****@h/x?a=@b";
        QTest::newRow("user only") << "rtsp://admin@h/x" << "rtsp://admin@h/x";
        QTest::newRow("no account") << "rtsp://10.0.0.1:554/live" << "rtsp://10.0.0.1:554/live";
        QTest::newRow("@ in the path only") << "rtsp://h:554/a@b:c" << "rtsp://h:554/a@b:c";
        QTest::newRow("no scheme, with password") << "admin:pw@10.0.0.1:554/live" << "admin:****@10.0.0.1:554/live";
        QTest::newRow("no scheme, no account") << "10.0.0.1:554/live" << "10.0.0.1:554/live";
        QTest::newRow("local path") << "/home/op/cam:1@door.dav" << "/home/op/cam:1@door.dav";
        QTest::newRow("record address") << "lumofs://local/disk=disk1&path=blk00001&filename=c01_s0.dav"
                                        << "lumofs://local/disk=disk1&path=blk00001&filename=c01_s0.dav";
        QTest::newRow("not a URL") << "abc" << "abc";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("password in the query") << "http://10.0.0.5:8080/live?user=admin&password=S3cret&ch=1"
                                               << "http://10.0.0.5:8080/live?user=admin&password=****&ch=1";
        QTest::newRow("query password last, other names")
            << "rtsp://h/x?channel=1&PWD=a%26b" << "rtsp://h/x?channel=1&PWD=****";
        QTest::newRow("password as path parameters") << "rtsp://h:554/user=admin&passwd=pw&channel=1&stream=0.sdp"
                                                     << "rtsp://h:554/user=admin&passwd=****&channel=1&stream=0.sdp";
        QTest::newRow("both kinds") << "rtsp://u:pw@h/x?pass=p2#frag" << "rtsp://u:****@h/x?pass=****#frag";
        QTest::newRow("empty query password") << "http://h/x?password=" << "http://h/x?password=****";
        QTest::newRow("a name ending in pass") << "http://h/x?bypass=1&compass=n" << "http://h/x?bypass=1&compass=n";
        QTest::newRow("local file named as a parameter") << "/rec/password=1.dav" << "/rec/password=1.dav";
        QTest::newRow("non-ASCII password") << QString::fromUtf8("rtsp://u:pässwörd@h/x") << "rtsp://u:****@h/x";
    }
    // The same for Qt and C++ strings: logs of the media layer use the latter.
    void masked() {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        QCOMPARE(VantelMaskUrl(url), shown);
        const std::string bytes = url.toUtf8().toStdString();
        QCOMPARE(QString::fromStdString(VantelMaskUrl(bytes)), shown);
        QCOMPARE(QString::fromStdString(VantelMaskUrl(bytes.c_str())), shown);
        QVERIFY(VantelMaskUrl(static_cast<const char*>(nullptr)).empty());
    }
};

QTEST_GUILESS_MAIN(TestUrlMask)
#include "tst_urlmask.moc"
