// KestoPages with a recorder's page ends with its page: closed by its close button, Escape or the
// window manager. While downloads are unfinished the operator is asked first: yes stops them and
// ends, no keeps the page open with them. The built program, under a virtual X server, ends when
// the operator clicks the page's close button.
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "../../e2e/e2esupport.h"
#include "VantelInfraAPI/frameless.h"
#include "VantelInfraAPI/testseams.h"
#include "recorderpagesession.h"
#include "testsupport.h"

class TestRecorderPage : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void closingThePage_data() {
        QTest::addColumn<QString>("how");  // "button", "escape", "window manager"
        QTest::addColumn<bool>("unfinished");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("ended");
        for (const char* how : {"button", "escape", "window manager"}) {
            QTest::addRow("%s, nothing downloading", how) << how << false << "" << true;
            QTest::addRow("%s, downloading, yes", how) << how << true << "yes" << true;
            QTest::addRow("%s, downloading, no", how) << how << true << "no" << false;
        }
    }
    void closingThePage() {
        QFETCH(QString, how);
        QFETCH(bool, unfinished);
        QFETCH(QString, reply);
        QFETCH(bool, ended);
        const QString log = m_dir.filePath(QStringLiteral("ui-%1.log").arg(QTest::currentDataTag()));
        INFRA::TestSeams::SetUiLogPath(log);
        INFRA::TestSeams::SetScriptedReply(reply);
        INFRA::FrameLessDialog page;
        bool running = unfinished;
        int stops = 0;
        RecorderPageSession::Downloads downloads;
        downloads.unfinished = [&running] { return running; };
        downloads.stop = [&] {
            ++stops;
            running = false;
        };
        auto* session = new RecorderPageSession(&page, downloads);
        QSignalSpy endedSpy(session, &RecorderPageSession::Ended);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        auto close = [&] {
            if (how == "button")
                page.findChild<QPushButton*>(QStringLiteral("InfraCloseButton"))->click();
            else if (how == "escape")
                QTest::keyClick(&page, Qt::Key_Escape);
            else
                page.close();
        };
        close();
        QCOMPARE(endedSpy.count(), ended ? 1 : 0);
        QCOMPARE(session->HasEnded(), ended);
        QCOMPARE(vt::UiLogLines(log, QStringLiteral("messagebox")).size(), unfinished ? 1 : 0);
        QCOMPARE(stops, unfinished && reply == "yes" ? 1 : 0);
        QCOMPARE(page.isVisible(), !ended);
        if (ended) return;
        // Kept with its downloads; once they are done, closing ends it without a question.
        running = false;
        close();
        QCOMPARE(endedSpy.count(), 1);
        QCOMPARE(vt::UiLogLines(log, QStringLiteral("messagebox")).size(), 1);
        QCOMPARE(stops, 0);
        INFRA::TestSeams::SetScriptedReply(QString());
    }

    // The program ends when the operator closes its recorder's page (nothing downloading).
    void programEndsWithItsPage() {
        VT_REQUIRE(e2e::Xvfb::Installed(), "Xvfb is not installed");
        e2e::Xvfb xvfb;
        const QString display = xvfb.Start();
        QVERIFY2(!display.isEmpty(), "Xvfb did not report a display");
        const quint16 port = vt::ReservePort();  // nobody answers there: the page says so and stays
        QProcessEnvironment env = e2e::CleanEnvironment();
        env.insert("DISPLAY", display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("HOME", m_dir.filePath("home"));
        env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
        env.insert("VANTEL_LOG_DIR", m_dir.filePath("logs"));
        env.insert("VANTEL_UI_LOG", m_dir.filePath("program-ui.log"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QDir(qEnvironmentVariable("VANTEL_BIN_DIR")).filePath("KestoPages"),
                {"--recorder", QStringLiteral("http://127.0.0.1:%1").arg(port), "--language", "English"});
        QVERIFY(p.waitForStarted(10000));
        bool shown = false;
        {
            // Closed before the server goes: a connection that loses its server ends this process.
            e2e::XSession x;
            QVERIFY(x.Open(display));
            QRect page;
            shown = vt::WaitUntil(
                [&] { return !(page = x.ViewableWindow(p.processId(), QSize(1048, 678))).isNull(); }, 30000);
            // The close button at the right end of the page's title bar.
            if (shown) x.Click(page.topRight() + QPoint(-18, 16));
        }
        const bool ended = shown && p.waitForFinished(15000);
        if (!ended) {
            p.kill();
            p.waitForFinished(5000);
        }
        xvfb.Stop();
        QVERIFY2(shown, "the page did not show");
        QVERIFY2(ended, "the program ran on without a window");
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
    }
};

QTEST_MAIN(TestRecorderPage)
#include "tst_recorderpage.moc"
