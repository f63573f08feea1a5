// Camera stream URLs: the one answer that the play list, the command line and the control seam
// all ask for.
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

    // A camera scheme and the real-time mode with a channel and a stream, wherever they stand.
    QTest::newRow("rtsp, the recorder's path")
        << QByteArray("rtsp://10.0.0.5:554/mode=real&idc=1&ids=1") << true;
    QTest::newRow("rtsp, account") << QByteArray("rtsp://admin:pw@10.0.0.1:554/mode=real&idc=2&ids=1")
                                   << true;
    QTest::newRow("rtsp, in the query")
        << QByteArray("rtsp://127.0.0.1:8554/live?mode=real&idc=1&ids=1") << true;
    QTest::newRow("rtsp, pieces in another order")
        << QByteArray("rtsp://cam/live?ids=2&idc=3&mode=real") << true;
    QTest::newRow("rtsp, no port") << QByteArray("rtsp://cam/mode=real&idc=1&ids=1") << true;
    QTest::newRow("quii") << QByteArray("quii://admin:482916@192.168.1.10:34567/mode=real&idc=1&ids=1")
                          << true;
    QTest::newRow("quii, no port") << QByteArray("quii://10.0.0.3/mode=real&idc=1&ids=1") << true;
    QTest::newRow("quii, more after the stream")
        << QByteArray("quii://h:1/mode=real&idc=1&ids=1&x=2") << true;

    // A camera address without the real-time mode, its channel or its stream is no stream.
    QTest::newRow("rtsp, a camera's path") << QByteArray("rtsp://cam:554/live/main") << false;
    QTest::newRow("rtsp, host only") << QByteArray("rtsp://cam") << false;
    QTest::newRow("rtsp, other query") << QByteArray("rtsp://cam/live?channel=1&subtype=0") << false;
    QTest::newRow("rtsp, no mode") << QByteArray("rtsp://cam/live?idc=1&ids=1") << false;
    QTest::newRow("rtsp, other mode") << QByteArray("rtsp://cam/mode=playback&idc=1&ids=1") << false;
    QTest::newRow("rtsp, no channel") << QByteArray("rtsp://cam/mode=real&ids=1") << false;
    QTest::newRow("rtsp, no stream") << QByteArray("rtsp://cam/mode=real&idc=1") << false;
    QTest::newRow("quii without mode") << QByteArray("quii://admin:1@10.0.0.3:34567/live") << false;
    QTest::newRow("quii without stream") << QByteArray("quii://10.0.0.5:34567/mode=real&idc=1") << false;
    // The pieces are compared as written.
    QTest::newRow("upper-case scheme") << QByteArray("RTSP://cam:554/mode=real&idc=1&ids=1") << false;
    QTest::newRow("upper-case mode") << QByteArray("rtsp://cam:554/MODE=REAL&IDC=1&IDS=1") << false;
    // Other schemes and texts.
    QTest::newRow("http with the mode") << QByteArray("http://10.0.0.3/mode=real&idc=1&ids=1") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("garbage") << QByteArray("hello") << false;
    QTest::newRow("scheme only") << QByteArray("rtsp://") << false;
    QTest::newRow("local file") << QByteArray("file:///etc/passwd") << false;
    QTest::newRow("recorder disk record")
        << QByteArray("lumofs://local/disk=usb1&path=blk0&filename=1_2_3_4_5_6.dav") << false;
    QTest::newRow("local record") << QByteArray("filer://local/type=rec&format=dav&filename=/rec/a.dav")
                                  << false;
}

void TstStreamUrl::isStream() {
    QFETCH(QByteArray, url);
    QTEST(LumoIsStreamUrl(url.toStdString()), "stream");
}

QTEST_MAIN(TstStreamUrl)
#include "tst_streamurl.moc"
