// Recorder URLs: the one reader that the engine's remote calls and the client's device table
// share. Each row is a URL with what it reads as, or the refusal.
#include <QtTest>

#include "LumoFS/LumoRecorderUrl.h"

class TstRecorderUrl : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
};

void TstRecorderUrl::parse_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("hostPort");  // HostPort() when ok
    QTest::addColumn<bool>("hasPort");
    QTest::addColumn<QString>("account");  // "-" for none
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("thisMachine");

    const QString none = QStringLiteral("-");
    const QString port = QString::number(kLumoRecorderDefaultPort);
    QTest::newRow("this machine") << "lumofs://localhost/media" << true << "localhost:" + port << false
                                  << none << "" << true;
    QTest::newRow("this machine, short name")
        << "lumofs://local/media" << true << "local:" + port << false << none << "" << true;
    QTest::newRow("this machine, capitals")
        << "LUMOFS://LocalHost/media" << true << "localhost:" + port << false << none << "" << true;
    QTest::newRow("this machine with a port")
        << "lumofs://localhost:9000/media" << true << "localhost:9000" << true << none << "" << false;
    QTest::newRow("this machine, empty port")
        << "lumofs://localhost:/media" << true << "localhost:" + port << false << none << "" << true;
    QTest::newRow("over http it is a host")
        << "http://localhost/" << true << "localhost:" + port << false << none << "" << false;
    QTest::newRow("no port") << "lumofs://10.1.2.3/media" << true << "10.1.2.3:" + port << false << none << ""
                             << false;
    QTest::newRow("no path") << "lumofs://10.1.2.3" << true << "10.1.2.3:" + port << false << none << ""
                             << false;
    QTest::newRow("with port") << "http://rec.example:8500" << true << "rec.example:8500" << true << none
                               << "" << false;
    QTest::newRow("host name in lower case")
        << "http://Rec.Example/" << true << "rec.example:" + port << false << none << "" << false;
    QTest::newRow("IPv6") << "http://[::1]:8000/" << true << "[::1]:8000" << true << none << "" << false;
    QTest::newRow("IPv6, no port") << "lumofs://[FD00::1]/media" << true << "[fd00::1]:" + port << false
                                   << none << "" << false;
    QTest::newRow("account and password")
        << "lumofs://ops:p%40ss@rec.example:8500/media" << true << "rec.example:8500" << true << "ops"
        << "p@ss" << false;
    QTest::newRow("bare @ in the password")
        << "lumofs://ops:p@ss@rec:8500" << true << "rec:8500" << true << "ops"
        << "p@ss" << false;
    QTest::newRow("account only") << "http://ops@[::1]:8000/" << true << "[::1]:8000" << true << "ops"
                                  << "" << false;
    QTest::newRow("account on this machine")
        << "lumofs://ops:pw@localhost/media" << true << "localhost:" + port << false << "ops"
        << "pw" << false;
    QTest::newRow("encoded ':' in the account") << "http://a%3Ab:c@h" << true << "h:" + port << false << "a:b"
                                                << "c" << false;

    const QString no;
    QTest::newRow("other scheme") << "ftp://host/" << false << no << false << no << no << false;
    QTest::newRow("no scheme") << "host:8431" << false << no << false << no << no << false;
    QTest::newRow("empty") << "" << false << no << false << no << no << false;
    QTest::newRow("garbage") << "lumofs:/ /x" << false << no << false << no << no << false;
    QTest::newRow("scheme only") << "lumofs://" << false << no << false << no << no << false;
    QTest::newRow("empty host") << "lumofs:///media" << false << no << false << no << no << false;
    QTest::newRow("account, empty host")
        << "lumofs://ops:pw@/media" << false << no << false << no << no << false;
    QTest::newRow("port, empty host") << "http://:8431/" << false << no << false << no << no << false;
    QTest::newRow("empty account") << "lumofs://:pw@host/media" << false << no << false << no << no << false;
    QTest::newRow("port too big") << "lumofs://host:99999/media" << false << no << false << no << no << false;
    QTest::newRow("port 65536") << "lumofs://host:65536" << false << no << false << no << no << false;
    QTest::newRow("port 0") << "lumofs://host:0/media" << false << no << false << no << no << false;
    QTest::newRow("port not a number")
        << "lumofs://host:84x1/media" << false << no << false << no << no << false;
    QTest::newRow("negative port") << "lumofs://host:-1/media" << false << no << false << no << no << false;
    QTest::newRow("other path") << "lumofs://host/other" << false << no << false << no << no << false;
    QTest::newRow("trailing path after media")
        << "lumofs://host/media/x" << false << no << false << no << no << false;
    QTest::newRow("media over http") << "http://host/media" << false << no << false << no << no << false;
    QTest::newRow("query") << "http://host/?a=1" << false << no << false << no << no << false;
    QTest::newRow("query without path") << "http://host?a=1" << false << no << false << no << no << false;
    QTest::newRow("fragment") << "http://host#x" << false << no << false << no << no << false;
    QTest::newRow("space in host") << "lumofs://ho st/media" << false << no << false << no << no << false;
    QTest::newRow("space in account")
        << "lumofs://o ps:pw@host/media" << false << no << false << no << no << false;
    QTest::newRow("IPv6 without ']'") << "http://[::1:8000/" << false << no << false << no << no << false;
    QTest::newRow("IPv6 without brackets") << "http://::1/" << false << no << false << no << no << false;
    QTest::newRow("text after ']'") << "http://[::1]x:80/" << false << no << false << no << no << false;
    QTest::newRow("name in brackets") << "http://[host]/" << false << no << false << no << no << false;
    QTest::newRow("broken escape") << "http://a%4:b@h/" << false << no << false << no << no << false;
    QTest::newRow("escaped NUL") << "http://a:b%00c@h/" << false << no << false << no << no << false;
}

void TstRecorderUrl::parse() {
    QFETCH(QString, url);
    QFETCH(bool, ok);
    LumoRecorderUrl r;
    std::string why;
    QCOMPARE(LumoRecorderUrl::Parse(url.toStdString(), &r, &why), ok);
    if (!ok) {
        QVERIFY(!why.empty());
        return;
    }
    QVERIFY(why.empty());
    QTEST(QString::fromStdString(r.HostPort()), "hostPort");
    QTEST(r.hasPort, "hasPort");
    QFETCH(QString, account);
    QCOMPARE(r.hasAccount, account != QLatin1String("-"));
    if (r.hasAccount) {
        QCOMPARE(QString::fromStdString(r.account), account);
        QTEST(QString::fromStdString(r.password), "password");
    }
    QTEST(r.NamesThisMachine(), "thisMachine");
}

QTEST_MAIN(TstRecorderUrl)
#include "tst_recorderurl.moc"
