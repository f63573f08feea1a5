// Message boxes: the answers (also when closed without one), the scripted replies and the UI log
// that end-to-end runs read; tray balloons and notifier pop-ups in the same log.
#include <QtTest>
#include <QtWidgets>

#include "VantelInfraAPI/messagebox.h"
#include "VantelInfraAPI/notifier.h"
#include "VantelInfraAPI/testseams.h"

using INFRA::MessageBox;

namespace {

// Runs `act` on the box as soon as it is open.
void whenBoxOpens(std::function<void(MessageBox*)> act) {
    // The timer has no parent and polls every 10 ms; it must be started before the blocking
    // MessageBox call, because that call runs its own event loop and the timer only fires inside
    // it.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act]() {
        // Any other modal widget, or none, makes qobject_cast return null, so polling goes on
        // until a visible MessageBox is the active modal widget.
        auto* box = qobject_cast<MessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        // The timer is stopped before `act` runs so the action fires only once per box, and it is
        // freed with deleteLater because this code is still running inside the timer's own timeout
        // signal.
        timer->stop();
        timer->deleteLater();
        act(box);
    });
    timer->start();
}

// Returns the first push button whose text equals `text` exactly, or nullptr when none matches.
QPushButton* buttonWithText(QWidget* box, const QString& text) {
    for (QPushButton* b : box->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

}  // namespace

class TestMessageBox : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;
    // The UI log file for the current test function, set again in init().
    QString m_log;

    // A log that was never written reads as an empty list, and SkipEmptyParts drops the empty
    // piece after the final newline, so one logged box gives exactly one element.
    QStringList logLines() {
        QFile f(m_log);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private slots:
    void init() {
        // Each test function gets its own file, such as ui-scriptedReplies.log; all data rows of
        // one function share it, so the remove below clears the previous row's lines.
        m_log = m_tmp.filePath(QStringLiteral("ui-%1.log").arg(QTest::currentTestFunction()));
        QFile::remove(m_log);
        INFRA::TestSeams::SetUiLogPath(m_log);
        // Resets the scripted reply so one test's reply never carries into the next; personAnswers
        // relies on this to get a box a person can answer.
        INFRA::TestSeams::SetScriptedReply(QString());
    }

    void scriptedReplies_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("answer");
        // The buttons argument is a bit set, so Yes and No are or-ed into one int.
        const int yesNo = MessageBox::Yes | MessageBox::No;
        QTest::newRow("yes to yes/no") << "yes" << yesNo << int(MessageBox::Yes);
        QTest::newRow("no to yes/no") << "no" << yesNo << int(MessageBox::No);
        QTest::newRow("close to yes/no") << "close" << yesNo << int(MessageBox::Closed);
        QTest::newRow("ok to ok") << "ok" << int(MessageBox::Ok) << int(MessageBox::Ok);
        // With only Ok on offer, "yes" still answers Ok while "no" counts as closing the box; the
        // last two rows show that matching ignores case and that an unknown word also gives
        // Closed.
        QTest::newRow("yes to ok only") << "yes" << int(MessageBox::Ok) << int(MessageBox::Ok);
        QTest::newRow("no to ok only") << "no" << int(MessageBox::Ok) << int(MessageBox::Closed);
        QTest::newRow("upper case") << "YES" << yesNo << int(MessageBox::Yes);
        QTest::newRow("unknown word") << "maybe" << yesNo << int(MessageBox::Closed);
    }
    void scriptedReplies() {
        QFETCH(QString, reply);
        QFETCH(int, buttons);
        QFETCH(int, answer);
        INFRA::TestSeams::SetScriptedReply(reply);
        // The reply comes from the script, so Warning returns at once without anyone clicking.
        QCOMPARE(MessageBox::Warning(nullptr, QStringLiteral("Title"), QStringLiteral("Question?"), buttons),
                 answer);
        // Each box adds exactly one tab-separated line: the kind, then the title, then the text.
        QCOMPARE(logLines(), QStringList{QStringLiteral("messagebox\tTitle\tQuestion?")});
    }

    void logKeepsOneLinePerBox() {
        INFRA::TestSeams::SetScriptedReply(QStringLiteral("ok"));
        // The tab and newline inside the text become spaces, so "running\twith\ntabs" is logged as
        // "running with tabs"; the empty title leaves an empty field between two tabs.
        MessageBox::Information(nullptr, QString(), QStringLiteral("KestoServer is running\twith\ntabs"));
        MessageBox::Information(nullptr, QStringLiteral("T"), QStringLiteral("second"));
        QCOMPARE(logLines(), (QStringList{QStringLiteral("messagebox\t\tKestoServer is running with tabs"),
                                          QStringLiteral("messagebox\tT\tsecond")}));
    }

    // A person answers: the pressed button, or Closed for Escape and the close button.
    void personAnswers_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("answer");
        QTest::newRow("yes") << "Yes" << int(MessageBox::Yes);
        QTest::newRow("no") << "No" << int(MessageBox::No);
        QTest::newRow("escape") << "escape" << int(MessageBox::Closed);
        QTest::newRow("close button") << "close" << int(MessageBox::Closed);
        QTest::newRow("closed by the program") << "closeall" << int(MessageBox::Closed);
    }
    void personAnswers() {
        QFETCH(QString, action);
        QFETCH(int, answer);
        // This is registered before Warning because Warning does not return until the box is
        // answered.
        whenBoxOpens([action](MessageBox* box) {
            if (action == QLatin1String("escape")) {
                QTest::keyClick(box, Qt::Key_Escape);
            } else if (action == QLatin1String("close")) {
                // The box's own close button is found by its object name, not by its text.
                box->findChild<QPushButton*>(QStringLiteral("InfraCloseButton"))->click();
            } else if (action == QLatin1String("closeall")) {
                // Closing from program code must give the same Closed answer as Escape or the
                // close button.
                MessageBox::CloseAll();
            } else {
                QPushButton* b = buttonWithText(box, action);
                // Fails the row when no button shows the expected text, such as "Yes".
                QVERIFY(b);
                b->click();
            }
        });
        // Blocks until the action scheduled above has answered the box.
        const int got = MessageBox::Warning(nullptr, QStringLiteral("Exit"), QStringLiteral("Really?"),
                                            MessageBox::Yes | MessageBox::No);
        QCOMPARE(got, answer);
        QVERIFY(answer != MessageBox::Yes || got != MessageBox::Closed);
    }

    void balloonAndNotifierAreRecorded() {
        // A tray icon that is never shown; only its pointer is passed on.
        QSystemTrayIcon tray;
        // The balloon is logged as "balloon", title, text and the icon kind in lower case; the
        // duration is not logged, and a null tray is logged the same way.
        INFRA::ShowTrayMessage(&tray, QStringLiteral("Error"), QStringLiteral("Engine failed"),
                               QSystemTrayIcon::Critical, 20000);
        INFRA::ShowTrayMessage(nullptr, QStringLiteral("Message"), QStringLiteral("Started"),
                               QSystemTrayIcon::Information, 10000);
        // The notifier logs "notify", its title, its text and the third argument, here 0.
        INFRA::NotifierManager::instance()->notify(QStringLiteral("Download"), QStringLiteral("done"), 0,
                                                   QStringLiteral("#"));
        // Both balloons and the notifier pop-up go into the same log, in call order.
        QCOMPARE(logLines(), (QStringList{QStringLiteral("balloon\tError\tEngine failed\tcritical"),
                                          QStringLiteral("balloon\tMessage\tStarted\tinformation"),
                                          QStringLiteral("notify\tDownload\tdone\t0")}));
        // Offscreen there is no tray: the operator still sees the balloons as pop-ups.
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            QCOMPARE(INFRA::NotifierManager::instance()->OpenCount(), 3);
    }

    // A notice shows its whole text, however many lines it wraps to.
    void noticeShowsItsWholeText_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("one line") << QStringLiteral("Started");
        QTest::newRow("several lines")
            << QStringLiteral("PavoServer.ini holds values the event server cannot use: MaxPicGB, MaxEventRows. "
                              "This run uses the defaults for them; the file is left as it is. Correct them on the "
                              "settings page (MaxPicGB in the file itself).");
        QTest::newRow("a long word") << QString(120, QLatin1Char('x'));
    }
    void noticeShowsItsWholeText() {
        QFETCH(QString, text);
        // A Failure notice shown for 20000; it is built directly, so no log path is involved.
        INFRA::NotifierPopup notice(QStringLiteral("Error"), text, INFRA::NotifierManager::Failure, 20000);
        notice.show();
        // The body label is found by its object name.
        auto* body = notice.findChild<QLabel*>(QStringLiteral("InfraNotifierText"));
        QVERIFY(body);
        // QTRY_VERIFY keeps processing events until the pop-up is visible or the timeout passes.
        QTRY_VERIFY(notice.isVisible());
        // After adjustSize the width stays at 320 for every row, so longer text can only grow the
        // height.
        notice.adjustSize();
        // The body must be at least as tall as its text needs at its width, so no wrapped line is
        // cut off; the 120-character row is a single word with no place to break.
        QCOMPARE(notice.width(), 320);
        QVERIFY2(body->height() >= body->heightForWidth(body->width()),
                 qPrintable(QStringLiteral("%1 px for text that needs %2")
                                .arg(body->height())
                                .arg(body->heightForWidth(body->width()))));
    }

    void noLogNoFile() {
        // An empty log path turns logging off, so the file named in init() must not appear.
        INFRA::TestSeams::SetUiLogPath(QString());
        INFRA::TestSeams::SetScriptedReply(QStringLiteral("ok"));
        MessageBox::Information(nullptr, QStringLiteral("T"), QStringLiteral("x"));
        QVERIFY(!QFile::exists(m_log));
    }
};

QTEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
