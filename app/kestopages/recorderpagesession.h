// The life of KestoPages with a recorder's page: the program ends with its page, whether the page
// is closed by its own close button, Escape or the window manager. While downloads of the page
// are unfinished the operator is asked first: yes stops them and ends, no keeps the page open.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;

class RecorderPageSession : public QObject {
    Q_OBJECT
public:
    struct Downloads {
        std::function<bool()> unfinished;  // a download runs or waits in the queue
        std::function<void()> stop;        // stops and drops every download
    };
    // Watches `page` (a dialog: its close button and Escape end it with `finished`). The page
    // must not delete itself on close: it is shown again when the operator keeps it.
    RecorderPageSession(QWidget* page, const Downloads& downloads);

    bool HasEnded() const { return m_ended; }

signals:
    // Once, when the page is gone for good: the program ends.
    void Ended();

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private slots:
    void OnFinished();

private:
    // True when the page may go: no download unfinished, or the operator chose to stop them.
    bool MayEnd();
    void End();

    QPointer<QWidget> m_page;
    Downloads m_downloads;
    bool m_ended = false;   // GUI thread
    bool m_asking = false;  // GUI thread: the question is open
};
