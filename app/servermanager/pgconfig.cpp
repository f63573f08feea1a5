/*
 * Drives the console's server-configuration widgets on the main window's form: it starts and stops
 * the management engine on the stored port, shows its state, uptime and address, lets the operator
 * edit the port while the engine is stopped, sets autostart and exports the engine's certificate.
 * The engine handle lives in EngineHolder: StartServer stores it there and attaches m_callback,
 * which forwards engine signals to the main window, and StopServer detaches the callback before
 * the handle is stopped and released. ShowRunning and ShowStopped keep the running flag, button
 * styles and the one-second uptime timer in step with the engine. Port edits change m_data, which
 * the next StartServer uses.
 */
#include "pgconfig.h"

#include <QIntValidator>
#include <QTimer>

#include "LumoSServer/LumoSServer.h"
#include "VantelCore/VantelCore.h"
#include "VantelInfraAPI/messagebox.h"
#include "consoleutility.h"
#include "engineholder.h"
#include "vantelserver.h"

namespace {
// Start style (blue) is shown while the engine is stopped and stop style (red) while it runs;
// LeaveEditMode picks between them by EngineHolder::IsRunning.
const char kStartStyle[] = "QPushButton{background:#1B6DC3;}QPushButton:hover{background:#298CF4;}";
const char kStopStyle[] = "QPushButton{background:#DD5044;}QPushButton:hover{background:#EC6153;}";
}  // namespace

PgConfig::PgConfig(int index, VantelServer* owner)
    : VantelServerPages(index, owner), m_data(ServerDataStore::Instance().ConfigData()) {
    Ui::VantelServer& ui = owner->GetForm();
    // The edit's validator only shapes typing; OnBtnSavePortClicked checks the text again before
    // storing it.
    ui.EdtPort->setValidator(new QIntValidator(80, 65535, this));
    // The stored runstartup is shown first and is replaced at the end of construction by the state
    // read from the system.
    ui.CbAutostart->setChecked(m_data.runstartup);
    ui.BtnCanclePort->hide();
    ui.EdtPort->setEnabled(false);
    m_editing = false;
    connect(ui.BtnStopStartServer, SIGNAL(clicked()), this, SLOT(OnBtnStopStartServerClicked()));
    connect(ui.BtnEditPort, SIGNAL(clicked()), this, SLOT(OnBtnEditPortClicked()));
    connect(ui.BtnCanclePort, SIGNAL(clicked()), this, SLOT(OnBtnCanclePortClicked()));
    // Only the operator's click touches the autostart entry: showing its state (below, at start)
    // must leave the entry as it is.
    connect(ui.CbAutostart, SIGNAL(clicked()), this, SLOT(OnCbAutostartClicked()));
    connect(ui.BtnExportCetification, SIGNAL(clicked()), this, SLOT(OnBtnExportCetificationClicked()));
    // The default must be in place before StartServer, so a first run never creates an engine on
    // port 0, and before Init shows the port.
    if (m_data.port == 0) m_data.port = PgConfigData::DefaultPort;
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, SIGNAL(timeout()), this, SLOT(OnTimerTimeout()));
    // StartServer runs before Init so the running flag is set when Init decides whether to leave
    // edit mode.
    StartServer();
    Init();
    ui.CbAutostart->setChecked(ConsoleUtility::Instance()->IsAutoStart());
    ui.BtnExportClient->hide();
}

// Only the callback is detached here; the engine handle stays in EngineHolder and is neither
// stopped nor released by the page.
PgConfig::~PgConfig() {
    DetachCallback();
}

void PgConfig::Init() {
    m_owner->GetForm().EdtPort->setText(QString::number(m_data.port));
    if (!EngineHolder::IsRunning()) LeaveEditMode();
}

void PgConfig::Retranslate() {
    Ui::VantelServer& ui = m_owner->GetForm();
    ui.BtnStopStartServer->setText(QCoreApplication::translate(
        "VantelServer", EngineHolder::IsRunning() ? "K4522_BtnStopServer" : "K4523_BtnStartServer"));
    ui.BtnEditPort->setText(
        QCoreApplication::translate("VantelServer", m_editing ? "K4529_BtnSavePort" : "K4528_BtnEditPort"));
}

// On failure the page shows the stopped state and returns the engine's negative code; on success
// the handle goes to EngineHolder before the callback is attached, so DetachCallback later finds
// it.
int PgConfig::StartServer() {
    void* handle = LumoSCreateServer(m_data.port);
    const int r = LumoSStartServer(handle);
    if (r < 0) {
        // A handle that never ran is released at once: retries must not pile up engines.
        LumoSReleaseServer(handle);
        VantelDBG_Printf_f(0x7fff, 1, "PgConfig::StartServer", "engine start on port %u failed: %s",
                           unsigned(m_data.port), LumoResultText(r));
        m_owner->ShowBalloon(QObject::tr("K3745_Error"), QObject::tr("K4506_VantelServerFail"),
                             QSystemTrayIcon::Critical, 20000);
        ShowStopped();
        return r;
    }
    EngineHolder::SetHandle(handle);
    m_owner->ShowBalloon(QObject::tr("K3741_Msg"), QObject::tr("K4504_VantelServerSuccess"),
                         QSystemTrayIcon::Information, 10000);
    ShowRunning();
    // A callback survives a failed start but is deleted by StopServer through DetachCallback, so a
    // start after a stop makes a new one.
    if (!m_callback) m_callback = new ILumoCallback(this, &PgConfig::OnServerCallback);
    LumoSAttachServer(handle, m_callback, &ILumoCallback::OnSignal);
    return 0;
}

// Returns 0 without forwarding when the owner is not a PgConfig or has no main window; otherwise
// the main window's answer is returned to the engine.
int PgConfig::OnServerCallback(CLumoObject* owner, int code, void* sender, void* p1, void*) {
    auto* page = dynamic_cast<PgConfig*>(owner);
    if (!page || !page->m_owner) return 0;
    return page->m_owner->OnServerSignal(sender, code, p1);
}

void PgConfig::DetachCallback() {
    if (!m_callback) return;
    // Detach waits for a call in flight, so the callback can be deleted right after.
    if (void* handle = EngineHolder::Handle())
        LumoSDetachServer(handle, m_callback, &ILumoCallback::OnSignal);
    delete m_callback;
    m_callback = nullptr;
}

void PgConfig::StopServer() {
    DetachCallback();
    VantelDBG_Printf_f(0x7fff, 3, "PgConfig::StopServer", "stop server");
    // The engine is stopped before it is released.
    if (void* handle = EngineHolder::Take()) {
        LumoSStopServer(handle);
        LumoSReleaseServer(handle);
    }
    m_owner->ShowBalloon(QObject::tr("K4507_Close"), QObject::tr("K4508_VantelServerStop"),
                         QSystemTrayIcon::Information, 10000);
    ShowStopped();
    // No engine, no clients: the maintenance table empties (a queued event may still come).
    emit m_owner->SignalServerUser();
}

void PgConfig::OnBtnStopStartServerClicked() {
    if (!EngineHolder::IsRunning()) {
        StartServer();
        return;
    }
    // The running state is read again after the answer, so StopServer runs only if an engine is
    // still held when the operator says yes.
    const int answer = INFRA::MessageBox::Warning(this, QObject::tr("K4604_LbWarning"),
                                                  QObject::tr("K4524_LbWhetherStopServer"),
                                                  INFRA::MessageBox::Yes | INFRA::MessageBox::No);
    if (answer == INFRA::MessageBox::Yes && EngineHolder::IsRunning()) StopServer();
}

void PgConfig::ShowRunning() {
    Ui::VantelServer& ui = m_owner->GetForm();
    EngineHolder::SetRunning(true);
    ui.BtnStopStartServer->setStyleSheet(kStopStyle);
    ui.BtnStopStartServer->setText(QCoreApplication::translate("VantelServer", "K4522_BtnStopServer"));
    // The port can be edited only while stopped, so a new port takes effect at the next start.
    ui.BtnEditPort->setEnabled(false);
    ui.BtnExportCetification->setEnabled(true);
    ui.LbPortInfo->setText(QString::number(m_data.port));
    ui.LbIPInfo->setText(ConsoleUtility::Instance()->GetLocalIPv4());
    m_timer->start();
    // The counter restarts at zero with each run; the first tick, a second later, shows 1.
    m_uptime = 0;
}

void PgConfig::ShowStopped() {
    Ui::VantelServer& ui = m_owner->GetForm();
    EngineHolder::SetRunning(false);
    ui.BtnStopStartServer->setStyleSheet(kStartStyle);
    ui.BtnStopStartServer->setText(QCoreApplication::translate("VantelServer", "K4523_BtnStartServer"));
    ui.BtnEditPort->setEnabled(true);
    // There is no engine to export from while stopped.
    ui.BtnExportCetification->setEnabled(false);
    ui.LbPortInfo->setText(QStringLiteral("----"));
    ui.LbIPInfo->setText(QStringLiteral("0.0.0.0"));
    m_timer->stop();
}

void PgConfig::OnTimerTimeout() {
    Ui::VantelServer& ui = m_owner->GetForm();
    ++m_uptime;
    // FormatRunTime takes milliseconds: after 90 ticks it gets 90000. The address is read again
    // every tick.
    ui.LbUptime->setText(ConsoleUtility::Instance()->FormatRunTime(m_uptime * 1000));
    ui.LbIPInfo->setText(ConsoleUtility::Instance()->GetLocalIPv4());
    ui.LbPortInfo->setText(QString::number(m_data.port));
}

void PgConfig::OnBtnEditPortClicked() {
    // One button both enters edit mode and saves; its text follows m_editing, as Retranslate does
    // too.
    if (!m_editing)
        EnterEditMode();
    else
        OnBtnSavePortClicked();
}

void PgConfig::EnterEditMode() {
    Ui::VantelServer& ui = m_owner->GetForm();
    m_editing = true;
    ui.BtnCanclePort->show();
    ui.EdtPort->setEnabled(true);
    // Starting the engine is blocked while a port is being edited, so it never starts on a
    // half-typed port.
    ui.BtnStopStartServer->setEnabled(false);
    ui.BtnStopStartServer->setStyleSheet("QPushButton:disabled{background:#484D58;color:#757575;}");
    ui.BtnEditPort->setText(QCoreApplication::translate("VantelServer", "K4529_BtnSavePort"));
    ui.BtnEditPort->setStyleSheet(
        "QPushButton{background:#1B6DC3;width:50px;}QPushButton:hover{background:#298CF4;}");
}

void PgConfig::LeaveEditMode() {
    Ui::VantelServer& ui = m_owner->GetForm();
    m_editing = false;
    ui.BtnCanclePort->hide();
    ui.EdtPort->setEnabled(false);
    ui.BtnStopStartServer->setEnabled(true);
    ui.BtnStopStartServer->setStyleSheet(EngineHolder::IsRunning() ? kStopStyle : kStartStyle);
    ui.BtnEditPort->setText(QCoreApplication::translate("VantelServer", "K4528_BtnEditPort"));
    ui.BtnEditPort->setStyleSheet("QPushButton{background:#484D58;}QPushButton:hover{background:#6A6F7A;}");
}

void PgConfig::OnBtnCanclePortClicked() {
    m_owner->GetForm().EdtPort->setText(QString::number(m_data.port));
    LeaveEditMode();
}

void PgConfig::OnBtnSavePortClicked() {
    Ui::VantelServer& ui = m_owner->GetForm();
    bool ok = false;
    // Worked cases: " 8080 " is trimmed and stored as 8080; "0", "70000" or "abc" store
    // DefaultPort. The edit then shows the value actually stored.
    const uint value = ui.EdtPort->text().trimmed().toUInt(&ok);
    // Any port 1..65535 is stored as typed (a low one the engine cannot bind is told at its start).
    m_data.port = (!ok || value == 0 || value > 65535) ? quint16(PgConfigData::DefaultPort) : quint16(value);
    ui.EdtPort->setText(QString::number(m_data.port));
    LeaveEditMode();
    // A failed save only warns: m_data.port keeps the new value for this session's starts.
    if (!m_data.Save())
        INFRA::MessageBox::Warning(this, QObject::tr("K4604_LbWarning"), QObject::tr("K4590_SaveFailed"));
}

void PgConfig::OnCbAutostartClicked() {
    const bool on = m_owner->GetForm().CbAutostart->isChecked();
    // A failure is only logged; the checkbox is left as the operator clicked it.
    if (!ConsoleUtility::Instance()->SetAutoStart(on))
        VantelDBG_Printf_f(0x7fff, 1, "PgConfig::OnCbAutostartClicked", "the autostart entry cannot be %s",
                           on ? "written" : "removed");
}

void PgConfig::OnBtnExportCetificationClicked() {
    // Without an engine handle no file dialog is shown.
    if (!EngineHolder::Handle()) return;
    const QString path = ConsoleUtility::Instance()->GetSaveFileName(
        QStringLiteral("*.xml"), QCoreApplication::translate("VantelServer", "K4525_LbCetification"));
    if (path.isEmpty()) return;  // cancelled
    ExportCertificateTo(path);
}

int PgConfig::ExportCertificateTo(const QString& path) {
    QByteArray local;
    // A path too long for the engine's local text has already been warned about by ExportPath, so
    // no second report is made.
    if (!ExportPath(path, &local)) return LUMO_ERR_PARAM;
    void* handle = EngineHolder::Handle();
    // A failure is told; a certificate written says nothing.
    return ReportExport(handle ? LumoSExportCertification(handle, local.constData()) : LUMO_ERR_STATE, path);
}
