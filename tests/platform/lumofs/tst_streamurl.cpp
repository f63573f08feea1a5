// Camera stream URLs: the one answer that the play list, the command line, the URL dialog and
// the control seam all ask for.
#include <QtTest>

#include "LumoFS/LumoStreamUrl.h"

class TstStreamUrl : public QObject {
    Q_OBJECT
private slots:
    void isStream_data();
    void isStream();
};

void TstStreamUrl::isStream_data() {
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<bool>("stream");

    QTest::newRow("rtsp, the recorder's path")
        << QByteArray("rtsp://10.0.0.5:554/mode=real&idc=1&ids=1") << true;
    QTest::newRow("rtsp, a camera's path") << QByteArray("rtsp://cam:554/live/main") << true;
    QTest::newRow("rtsp, host only") << QByteArray("rtsp://cam") << true;
    QTest::newRow("rtsp, query") << QByteArray("rtsp://cam/live?channel=1&subtype=0") << true;
    QTest::newRow("rtsp, account") << QByteArray("rtsp://admin:pw@10.0.0.1:554/x") << true;
    QTest::newRow("rtsp, bare @ in the password")
        << QByteArray("rtsp://admin:S3cret@PW@127.0.0.1:554/live") << true;
    QTest::newRow("rtsp, upper-case scheme") << QByteArray("RTSP://cam.local:8554/x") << true;
    QTest::newRow("rtsp, IPv6") << QByteArray("rtsp://[fd00::1]:554/x") << true;
    QTest::newRow("quii") << QByteArray("quii://admin:482916@192.168.1.10:34567/mode=real&idc=1&ids=1")
                          << true;
    QTest::newRow("quii, upper-case scheme")
        << QByteArray("QUII://10.0.0.2:34567/mode=real&idc=12&ids=2") << true;

    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("garbage") << QByteArray("hello") << false;
    QTest::newRow("scheme only") << QByteArray("rtsp://") << false;
    QTest::newRow("rtsp without host") << QByteArray("rtsp:///live") << false;
    QTest::newRow("rtsp, account without host") << QByteArray("rtsp://admin:pw@/live") << false;
    QTest::newRow("rtsp, port without host") << QByteArray("rtsp://:554/live") << false;
    QTest::newRow("rtsp, space in the path") << QByteArray("rtsp://10.0.0.3/my stream") << false;
    QTest::newRow("rtsp, space in the host") << QByteArray("rtsp://10.0. 0.3/x") << false;
    QTest::newRow("rtsp, tab at the end") << QByteArray("rtsp://cam/x\t") << false;
    QTest::newRow("rtsp, bad port") << QByteArray("rtsp://cam:99999/x") << false;
    QTest::newRow("rtsp, port 0") << QByteArray("rtsp://cam:0/x") << false;
    QTest::newRow("rtsp, IPv6 without ']'") << QByteArray("rtsp://[fd00::1:554/x") << false;
    QTest::newRow("rtsp, odd host") << QByteArray("rtsp://ca*m/x") << false;
    QTest::newRow("http") << QByteArray("http://10.0.0.3/x") << false;
    QTest::newRow("local file") << QByteArray("file:///etc/passwd") << false;
    QTest::newRow("no scheme") << QByteArray("10.0.0.3:554/live") << false;
    QTest::newRow("scheme inside") << QByteArray("x-rtsp://cam/x") << false;
    QTest::newRow("quii without mode") << QByteArray("quii://admin:1@10.0.0.3:34567/live") << false;
    QTest::newRow("quii without port")
        << QByteArray("quii://admin:1@10.0.0.3/mode=real&idc=1&ids=1") << false;
    QTest::newRow("quii without channel number")
        << QByteArray("quii://a:1@10.0.0.3:34567/mode=real&idc=&ids=1") << false;
    QTest::newRow("quii without stream") << QByteArray("quii://10.0.0.5:34567/mode=real&idc=1") << false;
    QTest::newRow("quii, parameters in the query")
        << QByteArray("quii://h:1/?mode=real&idc=1&ids=1") << false;
    QTest::newRow("quii, more after the stream")
        << QByteArray("quii://h:1/mode=real&idc=1&ids=1&x=2") << false;
    QTest::newRow("quii, parameters in the account")
        << QByteArray("quii://mode=real&idc=1&ids=1@h:1/x") << false;
}

void TstStreamUrl::isStream() {
    QFETCH(QByteArray, url);
    QTEST(LumoIsStreamUrl(url.toStdString()), "stream");
}

QTEST_MAIN(TstStreamUrl)
#include "tst_streamurl.moc"
