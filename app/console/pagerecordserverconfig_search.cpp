// The record-server page's search page: the search over the bound recorder (every channel, run
// by the storage pages' worker), and the download of a found record: the clip dialog shows its
// range and lets the operator choose the format and the folder; the whole record is queued and
// started in the process's download queue. No download window opens from the page; the page
// watches the downloads it started until they end, closes them and tells a failure.
#include <QDir>
#include <QLabel>
#include <QStandardPaths>

#include "LumoCClient/LumoCClient.h"
#include "LumoCore/LumoCore.h"
#include "LumoFS/LumoRecordAddress.h"
#include "LumoSRecord/LumoSRecord.h"
#include "VantelInfraAPI/messagebox.h"
#include "VantelInfraAPI/notifier.h"
#include "lumoc/playback/downloadrecmanager.h"
#include "lumoc/playback/recordclipdialog.h"
#include "models/vmrmodels.h"
#include "pagerecordserverconfig.h"
#include "storagejobs.h"

namespace {

const int kTimeoutMs = 5000;

}  // namespace

// ---- search ------------------------------------------------------------------------------------

void PageRecordServerConfig::SearchRecordFiles(StorageSearchJob* job) {
    ILumoFSSearchParam param(1);
    FillSearchParam(*job, &param);
    job->rc = LumoSRGetFileInfo(job->url.constData(), &param, &job->files, kTimeoutMs);
    if (job->rc != 0) job->why = EngineAccess::LastFailure();
}

// ---- download ----------------------------------------------------------------------------------

QString PageRecordServerConfig::DownloadFolder() {
    const QString base = LumoCConfiguration::GetLumoCConfig()->GetFileOption()->recordFolder;
    if (!base.isEmpty()) return base + QStringLiteral("/Kesto");
    QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (videos.isEmpty()) videos = QDir::homePath();
    return videos + QStringLiteral("/Kesto");
}

QByteArray PageRecordServerConfig::TargetUrl(int format, const QString& folder) {
    // Built as an address: its parser splits only before a known key, so a folder holding "&" or
    // "=" comes back whole.
    return QByteArray::fromStdString(
        LumoRecordAddress::WriteFolder("rec", DownloadRecManager::FormatExtension(format).toStdString(),
                                       folder.toStdString())
            .Build());
}

void PageRecordServerConfig::OnDownload(int row) {
    if (!m_downloads) m_downloads = DownloadRecManager::Instance();
    VMRRecordFileModel* model = GetRecordFileModel();
    auto* file = model ? dynamic_cast<IKestoFileInfoAV*>(model->GetRowData(row)) : nullptr;
    if (!file || !m_device) return;

    // The whole record, as the queue takes it (it keeps a copy).
    CLumoFileDescList list(1);
    auto* desc = new CLumoFileDesc();
    desc->Setup(file->GetInfo());
    desc->SetURI(file->GetURI());
    desc->SetFileName(file->GetFileName());
    list.Append(desc);
    const int channel = file->GetInfo()->channel;

    // The clip dialog shows the record's range and the folder, and lets the operator choose both
    // the format and the folder; the record is downloaded whole.
    RecordClipInfo clip;
    clip.Setup(file->GetInfo());
    clip.SetURI(file->GetURI());
    clip.SetClipStart(desc->GetTimeS());
    clip.SetClipEnd(desc->GetTimeE());
    clip.SetUrl(TargetUrl(DownloadRecManager::FormatMp4, DownloadFolder()).constData());
    int format = 0;
    QString folder;
    {
        RecordClipDialog dlg(nullptr, RecordClipDialog::ModeDownload);
        // The download mode hides them; a record download shows them (read-only times).
        for (const char* name : {"label_begin", "timeEdit_start", "label_end", "timeEdit_end",
                                 "label_savePath", "label_savePathContent", "toolButton"})
            if (QWidget* w = dlg.findChild<QWidget*>(QLatin1String(name))) w->show();
        dlg.SetClipInfo(&clip);
        dlg.Init();
        if (dlg.exec(INFRA::ShowWindowModal) != 1) return;  // cancelled: nothing is queued
        format = dlg.GetFormat();
        folder = RecordClipDialog::get_string_by_key(QString::fromUtf8(clip.GetUrl() ? clip.GetUrl() : ""),
                                                     QStringLiteral("pathname="));
    }
    if (folder.isEmpty()) folder = DownloadFolder();
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);

    const QString title = QObject::tr("K0069_strDownLoad");
    if (!QDir().mkpath(folder)) {
        INFRA::MessageBox::Warning(this, title, QObject::tr("K7954_DownloadFolderFail").arg(folder));
        return;  // nothing queued: the download could never be written
    }
    const QByteArray target = TargetUrl(format, folder);
    const int deviceId = int(m_device->GetID());
    if (m_downloads->AddTasks(&list, deviceId, channel, format, 0) != 0) {
        INFRA::MessageBox::Warning(this, title, QObject::tr("K3522_MsgDownloadFileErr"));
        return;
    }
    if (!m_downloads->HasActiveTask()) {
        // A start without a name takes the first task still queued.
        QByteArray name;
        if (DownloadRecTaskList* tasks = m_downloads->GetTaskList())
            for (const DownloadRecTask* t : *tasks)
                if (t && t->state == DownloadRecTask::StateQueued) {
                    name = t->name;
                    break;
                }
        const int rc = m_downloads->StartDown(deviceId, channel, target.constData(), nullptr, "");
        if (rc != 0) {
            // Any result but 0 is a failure, positive ones too; the refused task leaves the queue.
            VantelDBG_Printf_f(0x7fff, 1, "PageRecordServerConfig::OnDownload", "start failed: %d", rc);
            if (DownloadRecTaskList* tasks = m_downloads->GetTaskList())
                for (DownloadRecTask* t : QList<DownloadRecTask*>(*tasks))
                    if (t && t->state == DownloadRecTask::StateFailed && t->timerId == 0)
                        m_downloads->RemoveTask(t->deviceId, t->channelIndex, t->name.constData());
            INFRA::MessageBox::Warning(this, QString(),
                                       QObject::tr("K3522_MsgDownloadFileErr") + QLatin1Char('\n') +
                                           QObject::tr("K7953_ResultCode").arg(rc));
            return;
        }
        if (!name.isEmpty()) m_watchedDownloads.append(name);
    }
    INFRA::NotifierManager::instance()->notify(QObject::tr("K4712_Success"),
                                               QObject::tr("K3587_JoinDownloadQueueSuccess"),
                                               INFRA::NotifySuccess, QStringLiteral("#"));
    // Nothing of the program listens; a host may. The texts live through the emission only.
    emit signalDownLoadStar(0, 0, target.constData(), "");
}

void PageRecordServerConfig::WatchDownloads() {
    if (!m_downloads) return;
    for (int i = 0; i < m_watchedDownloads.size();) {
        const QByteArray name = m_watchedDownloads.at(i);
        DownloadRecTask* task = m_downloads->FindTask(0, 0, name.constData());
        // Gone, closed, or taken over by a download window, which then tells its end itself.
        if (!task || !task->handle || task->state != DownloadRecTask::StateTaken) {
            m_watchedDownloads.removeAt(i);
            continue;
        }
        int flags = 0;
        m_downloads->GetProgress(task->deviceId, task->channelIndex, &flags, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, name.constData());
        if (!(flags & DownloadRecManager::FlagFinished)) {
            ++i;
            continue;
        }
        // Ended: its download is closed, and the queue says how it went.
        if (m_downloads->StopTask(task->deviceId, task->channelIndex, name.constData()) != 0) {
            ++i;
            continue;
        }
        m_watchedDownloads.removeAt(i);
        if (task->state != DownloadRecTask::StateFailed) continue;
        VantelDBG_Printf_f(0x7fff, 1, "PageRecordServerConfig::WatchDownloads", "download failed: %d",
                           task->result);
        const QString why = task->result == LUMO_ERR_DISKFULL ? QObject::tr("K7931_DownloadDiskFull")
                                                              : QObject::tr("K3522_MsgDownloadFileErr");
        INFRA::NotifierManager::instance()->notify(QObject::tr("K4711_Fail"),
                                                   why + QLatin1Char('\n') + QString::fromUtf8(name),
                                                   INFRA::NotifyFailure, QStringLiteral("#"));
    }
}
