#include "recorderpagesession.h"

#include <QCloseEvent>
#include <QWidget>

#include "VantelCore/VantelCore.h"
#include "VantelInfraAPI/messagebox.h"

RecorderPageSession::RecorderPageSession(QWidget* page, const Downloads& downloads)
    : QObject(page), m_page(page), m_downloads(downloads) {
    page->installEventFilter(this);
    // The close button and Escape only hide a dialog: without this the program would run on
    // with no window.
    connect(page, SIGNAL(finished(int)), this, SLOT(OnFinished()));
}

bool RecorderPageSession::MayEnd() {
    if (!m_downloads.unfinished || !m_downloads.unfinished()) return true;
    if (m_asking) return false;
    m_asking = true;
    const int answer = INFRA::MessageBox::Warning(m_page, QObject::tr("K3737_RecordServer"),
                                                  QObject::tr("K7955_DownloadsRunningOnClose"),
                                                  INFRA::MessageBox::Yes | INFRA::MessageBox::No);
    m_asking = false;
    if (answer != INFRA::MessageBox::Yes) return false;
    VantelDBG_Printf_f(0x7fff, 3, "RecorderPageSession", "page closed: unfinished downloads stopped");
    if (m_downloads.stop) m_downloads.stop();
    return true;
}

bool RecorderPageSession::eventFilter(QObject* o, QEvent* e) {
    // A close by the window manager (or close()): decided before the page goes.
    if (o == m_page && e->type() == QEvent::Close && !m_ended) {
        if (!MayEnd()) {
            e->ignore();
            return true;
        }
        End();
    }
    return QObject::eventFilter(o, e);
}

void RecorderPageSession::OnFinished() {
    if (m_ended) return;
    // The question is asked over the page (the close button and Escape have hidden it already).
    if (m_page && m_downloads.unfinished && m_downloads.unfinished()) m_page->show();
    if (MayEnd()) {
        if (m_page) m_page->hide();
        End();
        return;
    }
    // Kept: the page comes back with its downloads.
    if (m_page) {
        m_page->show();
        m_page->raise();
        m_page->activateWindow();
    }
}

void RecorderPageSession::End() {
    if (m_ended) return;
    m_ended = true;
    emit Ended();
}
