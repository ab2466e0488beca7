/*
 * Drives the OTA page: input edits go into the settings binding, button clicks go to the run
 * control, and the engine's events come back here to be split among the progress view, the
 * transfer status and the upgrade record. The run control answers through the view methods near
 * the end, which redraw buttons and status from its state instead of keeping copies. Start-up has
 * a fixed order: the constructor sets up the form and its helpers, then initFaceView(true) builds
 * the input controls, fills them from the settings and connects the buttons. The engine's calls
 * arrive on the operation thread, so the session and device controller are torn down before the
 * members those calls use.
 */
#include "ota_24g_dlg.h"

#include "app_context.h"
#include "log_text_edit.h"
#include "main_dialog_services.h"
#include "mcheck_box.h"
#include "my_qcombo_box.h"
#include "my_qline_edit.h"
#include "ota_device_control.h"
#include "ota_log_output.h"
#include "ota_port_error_text.h"
#include "ota_port_watch.h"
#include "ota_report_adapter.h"
#include "records_settings.h"
#include "serial_port_ctrl.h"
#include "simulator_ports.h"
#ifdef VESTREL_SIMULATED_DONGLE
#include "simulated_dongle_port.h"
#endif

#include <QAbstractItemView>
#include <QFileInfo>
#include <QKeyEvent>

namespace {

// Rich-text sizes of the panel's messages and results.
constexpr int STATUS_SIZE = 4;
constexpr int MESSAGE_SIZE = 4;

} // namespace

// Members are initialised in the order the class declares them, whatever the order of this list.
// port_watch has to come before records and dev_ctrl, since both ask it for the enumerator; the
// parameter itself may have been moved from by then. run comes last because it takes references to
// the session, the binding and the log.
Ota24gDlg::Ota24gDlg(QWidget *parent, SerialPortFind::Enumerator enumerator)
    : QDialog(parent)
    , binding(gol().face_cfg)
    , panel_log(log_adapter, gol().language)
    , transfer_status([](const QString &field) {
        // The main window is looked up at the time of the call, so the panel also works without
        // one; the field text is then dropped.
        if (gol().main_dlg)
            gol().main_dlg->setStatusFieldView(field);
    })
    // Running simulators' terminals are listed beside the system's ports.
    , port_watch(new OtaPortWatch(
          enumerator ? std::move(enumerator) : SimulatorPorts::withAnnounced(&SerialPortFind::systemPorts), this))
    , records(std::make_unique<OtaPanelRecording>(port_watch->enumerator()))
    , dev_ctrl(std::make_unique<OtaDeviceControl>(*this, log_adapter, gol().language, port_watch->enumerator()))
    , run_session(std::make_unique<OtaSession>(*dev_ctrl, program_ctrl))
    , run(*run_session, binding, panel_log, *this)
{
    // Creates the form's widgets. It has to come first, because the helpers below take references
    // to progressBar, resultLabel, pgPathLEdit, pgInfoLabel and logOutPathLEdit.
    setupUi(this);
    // The callback closes the loop of an operation: operationFinished passes the end to this
    // adapter, and the adapter tells the run control. Qt's parent ownership deletes the adapter
    // with the panel.
    reports = new OtaReportAdapter(*progressBar, *resultLabel, gol().language,
                                   [this](OtaOperation op) { run.operationEnded(op); }, this);
    // The loader does not know the settings; it hands a path to this callback, which keeps it
    // under the image key.
    image_loader = std::make_unique<OtaImageLoader>(
        program_ctrl, *pgPathLEdit, *pgInfoLabel, panel_log,
        [this](const QString &path) { binding.store(&OtaPanelSettings::pg_file_path, OtaPanelSettings::KEY_PG_FILE, path); });
    log_output = new OtaLogOutput(binding, *logOutPathLEdit, *this);
#ifdef VESTREL_SIMULATED_DONGLE
    // One shared object goes to both the controller and the port watch, so the two work on the
    // same simulated port.
    sim_port = std::make_shared<SimulatedDonglePort>();
    dev_ctrl->setVirtualPort(sim_port);
    port_watch->setVirtualPort(sim_port);
#endif
}

Ota24gDlg::~Ota24gDlg()
{
    // The worker reads the panel's settings and reports to it: it ends first.
    run_session.reset();
    // The session was built on a reference to the controller, so the controller can go only after
    // it. records is still alive here and is destroyed later with the other members, once no
    // worker can feed it.
    dev_ctrl.reset();
}

void Ota24gDlg::keyPressEvent(QKeyEvent *event)
{
    // A page of the main window: the dialog's Escape (which hides it) and
    // Enter (which presses a button) do not apply.
    QWidget::keyPressEvent(event);
}

QString Ota24gDlg::text(const char *key)
{
    // Looked up at the time of the call, so running the same view method again after a language
    // change is enough to translate it.
    return gol().language.getStr(QString::fromLatin1(key));
}

void Ota24gDlg::setPortRefreshMs(int ms)
{
    port_watch->setInterval(ms);
}

int Ota24gDlg::portRefreshMs() const
{
    return port_watch->interval();
}

// ---- settings read by the worker ----

int Ota24gDlg::rf_power() const
{
    // This getter and the ones below read one field per call. Values that must belong together are
    // taken from a single settings() copy instead, as rfUnsent() does.
    return binding.read(&OtaPanelSettings::rf_power);
}

int Ota24gDlg::rf_freq() const
{
    return binding.read(&OtaPanelSettings::rf_freq);
}

std::vector<std::uint8_t> Ota24gDlg::rf_addr() const
{
    return binding.read(&OtaPanelSettings::rf_addr);
}

int Ota24gDlg::scan_mode() const
{
    return binding.read(&OtaPanelSettings::scan_mode);
}

double Ota24gDlg::scan_timeout() const
{
    return binding.read(&OtaPanelSettings::scan_timeout);
}

int Ota24gDlg::tran_size() const
{
    return binding.read(&OtaPanelSettings::tran_size);
}

int Ota24gDlg::pack_wait() const
{
    return binding.read(&OtaPanelSettings::pack_wait);
}

int Ota24gDlg::once_wait_ms() const
{
    return binding.read(&OtaPanelSettings::once_wait_ms);
}

OtaProgramControl &Ota24gDlg::pg_ctrl()
{
    return program_ctrl;
}

QString Ota24gDlg::getScanModeStr() const
{
    // A stored value other than SCAN_MULTI is named as single device.
    return text(scan_mode() == OtaPanelSettings::SCAN_MULTI ? "multi_dev" : "single_dev");
}

// ---- the engine's events, on the operation thread ----

void Ota24gDlg::stageStarted(const OtaStageStart &start)
{
    // The run control hears of every stage; the transfer status is started only by the Transfer
    // stage, so the stages before it do not count as transfer time.
    run.stageStarted(start);
    if (start.stage == OtaStage::Transfer)
        transfer_status.startTransfer();
}

void Ota24gDlg::deviceFound(const OtaDeviceFound &found)
{
    // Found devices, resend passes and stage ends go to the record only; the panel's own views are
    // fed by progress() and operationFinished().
    records->deviceFound(found);
}

void Ota24gDlg::resendPass(const OtaResendPass &pass)
{
    records->resendPass(pass);
}

void Ota24gDlg::stageFinished(const OtaStageEnd &end)
{
    records->stageFinished(end);
}

void Ota24gDlg::operationFinished(const OtaOperationEnd &end)
{
    // Recorded first: once the panel hears the end, the record is on its way.
    records->operationFinished(end);
    reports->operationFinished(end);
}

void Ota24gDlg::progress(const OtaProgress &report)
{
    // Reports of all stages are passed on to both receivers without a filter here.
    reports->progress(report);
    transfer_status.take(report);
}

// ---- host calls ----

void Ota24gDlg::initFaceConfig()
{
    binding.reload();
}

bool Ota24gDlg::loadFaceInfo()
{
    // The stored path may be relative, so it is resolved against the program's folders for loading
    // only; the setting keeps its own form.
    const QString path = binding.read(&OtaPanelSettings::pg_file_path);
    if (program_ctrl.pg.load(gol().folders.absPath(path)))
        return true;
    // No earlier image may stay behind a cleared path.
    program_ctrl.pg.clear();
    // The path is cleared together with the image, so the settings do not name a file that failed
    // to load. The false return tells the host that no image is there.
    binding.store(&OtaPanelSettings::pg_file_path, OtaPanelSettings::KEY_PG_FILE, QString());
    return false;
}

void Ota24gDlg::initFaceView(bool first)
{
    // The controls must exist before they are filled, and the buttons and port timer are connected
    // only after that. A later call with first false just refills the values; connecting again
    // would make one click run its handler twice.
    if (first)
        firstInitFaceControl();
    initFaceControlParam(first);
    if (first)
        firstInitAction();
}

void Ota24gDlg::exitBeforeDo()
{
    // Closes without asking. The question belongs to exitAllowed(), which the host can use to hold
    // the exit back.
    run.close(OtaStopBy::Exit);
}

bool Ota24gDlg::exitAllowed()
{
    return run.confirmStopUpgrade();
}

void Ota24gDlg::reflashView()
{
    // Besides fixed labels, this runs the reset methods whose text depends on the run state, so a
    // button that reads as stop during an upgrade is translated as stop and not put back to start.
    portSettingGBox->setTitle(text("sr_set"));
    portNumLabel->setText(text("sr_port"));
    baudLabel->setText(text("sr_baud"));
    pgSettingGBox->setTitle(text("pg_set"));
    loadPgButton->setText(text("load_pg"));
    sectorSizeLabel->setText(text("sector_size"));
    resetProgramInfoView();
    rfCfgSettingCBox->setTitle(text("rf_param_set"));
    txPowLabel->setText(text("tx_power") + QStringLiteral("(dbm)"));
    freqLabel->setText(text("freq") + QStringLiteral("(MHz)"));
    addrLabel->setText(text("addr") + QStringLiteral("(Hex)"));
    resetOpenButtonView();
    setConfigButton->setText(text("set_cfg"));
    resetScanButtonView();
    // The labels come from setupUi and can be translated early, but this list exists only after
    // the kit is built. The order of its two texts matters: the row index is stored directly as
    // the scan mode.
    if (kit.built())
        kit.scanModeCBox->resetView({text("single_dev"), text("multi_dev")}, binding.read(&OtaPanelSettings::scan_mode));
    transPackSizeLabel->setText(text("up_tran_size") + QStringLiteral("(Bytes)"));
    packNumWaitLabel->setText(text("once_wait_pack"));
    onceWaitLabel->setText(text("once_wait") + QStringLiteral("(ms)"));
    scanTimeoutLabel->setText(text("scan_timeout") + QStringLiteral("(s)"));
    // The last result stays, in the new language.
    reports->resetResultView();
    resetUpdateButtonView();
    clearLogButton->setText(text("clear_log"));
    logCkBox->setText(text("log_to_file"));
    kit.resetTips();
    resetRfSentView();
}

// ---- inputs ----

void Ota24gDlg::firstInitFaceControl()
{
    // The handlers are filled in before build() receives them. They capture this, which holds
    // because kit is a member of the panel and does not outlive it.
    OtaPanelInputs::Handlers h;
    h.portDroppedDown = [this] { portNumCBoxDroppedDown(); };
    h.portIndex = [this](int i) { portNumCBoxIndexChanged(i); };
    h.baud = [this](int baud) { baudCBoxEditChanged(baud); };
    h.sectorIndex = [this](int i) { sectorSizeCBoxIndexChanged(i); };
    h.powerIndex = [this](int i) { txPowCBoxIndexChanged(i); };
    h.freq = [this](int f) { freqCBoxEditChanged(f); };
    h.addr = [this](const std::vector<std::uint8_t> &v) { addrLEditEditChanged(v); };
    h.scanModeIndex = [this](int i) { scanModeCBoxCBoxIndexChanged(i); };
    h.tranSize = [this](int v) { transPackSizeCBoxEditChanged(v); };
    h.packWait = [this](int v) { packNumWaitLEditChanged(v); };
    h.onceWaitMs = [this](int v) { onceSectorWaitLEditChanged(v); };
    h.scanTimeout = [this](double v) { scanTimeoutLEditChanged(v); };
    h.logToFile = [this](bool checked) { logCkBoxChecked(checked); };
    kit.build(*this, *this, program_ctrl, rf_cfg_ctrl, h);
    // The log view is one of the controls just built, so the adapter and the file output can be
    // given it only now.
    log_adapter.setView(kit.logTextEdit);
    log_output->setView(kit.logTextEdit);
    connect(kit.logTextEdit, &LogTextEdit::fileWriteFailed, this, &Ota24gDlg::reportLogWriteFailure);
}

void Ota24gDlg::firstInitAction()
{
    connect(clearLogButton, &QPushButton::clicked, this, &Ota24gDlg::clearLogButtonClicked);
    connect(loadPgButton, &QPushButton::clicked, this, &Ota24gDlg::loadPgButtonClicked);
    connect(openDevButton, &QPushButton::clicked, this, &Ota24gDlg::openDevButtonClicked);
    connect(setConfigButton, &QPushButton::clicked, this, &Ota24gDlg::setConfigButtonClicked);
    connect(startScanButton, &QPushButton::clicked, this, &Ota24gDlg::startScanButtonClicked);
    connect(updateButton, &QPushButton::clicked, this, &Ota24gDlg::updateButtonClicked);
    connect(port_watch, &OtaPortWatch::tick, this, &Ota24gDlg::refreshPorts);
    // Started last, so that the first tick finds controls that are built and filled.
    port_watch->start();
}

void Ota24gDlg::initFaceControlParam(bool first)
{
    // One copy serves the whole fill: if setting a control triggers its handler, the store may
    // change but the values still to be shown do not. findDevice() may store another port name,
    // which is harmless here as s.dev_name is not used below.
    const OtaPanelSettings s = settings();
    findDevice();
    // A rate outside the list shows "Customize" selected with the number typed in.
    kit.baudCBox->resetView(SerialPortCtrl::baud_str_list, SerialPortCtrl::getBaudIndex(s.dev_baud));
    kit.baudCBox->setEditDecValue(s.dev_baud);
    image_loader->setLoadProgram(s.pg_file_path, first);
    resetProgramInfoView();
    kit.sectorSizeCBox->resetView(program_ctrl.pg_sector_items, program_ctrl.getSectorIndex(s.pg_sector));
    // The image needs the stored sector size too, since filling the box does not by itself pass it
    // on here.
    program_ctrl.pg.setSector(s.pg_sector);
    kit.txPowCBox->resetView(rf_cfg_ctrl.getTxPowerItems(), rf_cfg_ctrl.getTxPowerIndex(s.rf_power));
    kit.freqCBox->setEditDecValue(s.rf_freq);
    kit.addrLEdit->setHexValues(QList<qint64>(s.rf_addr.begin(), s.rf_addr.end()), 2);
    kit.transPackSizeLEdit->setDecValue(s.tran_size);
    kit.packNumWaitLEdit->setDecValue(s.pack_wait);
    kit.onceWaitLEdit->setDecValue(s.once_wait_ms);
    kit.scanTimeoutLEdit->setFloatValue(s.scan_timeout);
    // Brings the enabled state in line with the link: while it is closed, the run buttons are off
    // and the port settings are on.
    resetOpenEnable();
    kit.logCkBox->setCheck(s.log_to_file);
    log_output->initLogDir();
}

void Ota24gDlg::findDevice()
{
    const QStringList names = dev_ctrl->findPortList();
    const QString current = binding.read(&OtaPanelSettings::dev_name);
    // Gives -1 when the stored port is not listed. Example: stored COM7 with COM3 and COM5 listed
    // gives found -1, so index becomes 0 and COM3 is both stored and shown. With an empty list
    // index stays -1 and the stored name is not replaced here.
    const int found = names.lastIndexOf(current);
    int index = found;
    if (found < 0 && !names.isEmpty()) {
        index = 0;
        binding.store(&OtaPanelSettings::dev_name, OtaPanelSettings::KEY_DEV_NAME, names.front());
    }
    kit.portNumCBox->resetView(names, index);
    // Tips belong to the items, so they are set again after the list is refilled. The box itself
    // shows the tip of the selected port, or none when nothing is selected.
    for (int i = 0; i < names.size(); ++i)
        kit.portNumCBox->setItemData(i, port_watch->tip(names.at(i)), Qt::ToolTipRole);
    kit.portNumCBox->setToolTip(index >= 0 ? port_watch->tip(names.at(index)) : QString());
}

void Ota24gDlg::refreshPorts()
{
    // The timer and the kit are set up separately; without controls there is nothing to compare or
    // refill.
    if (!kit.built())
        return;
    // The list is taken once per tick and serves both branches: the check on the open port and the
    // comparison with the box.
    const QStringList names = port_watch->names();
    if (run.isOpen()) {
        // The connection's port went away: said once, at once.
        const QString current = binding.read(&OtaPanelSettings::dev_name);
        // The flag is cleared by showLink(), not by the port coming back, so a port that drops out
        // several times during one connection is reported once.
        if (!names.contains(current) && !port_vanish_told) {
            port_vanish_told = true;
            panel_log.portVanished(current);
        }
        return;
    }
    // The operator's open list and a running operation are left alone.
    if (run_session->isBusy() || kit.portNumCBox->view()->isVisible())
        return;
    // The box is refilled only when its rows differ from the fresh list, in names or in order, so
    // an unchanged list does not disturb the selection at every tick.
    QStringList shown;
    for (int i = 0; i < kit.portNumCBox->count(); ++i)
        shown << kit.portNumCBox->itemText(i);
    if (shown != names)
        findDevice();
}

void Ota24gDlg::portNumCBoxDroppedDown()
{
    findDevice();
}

void Ota24gDlg::portNumCBoxIndexChanged(int index)
{
    // The controller turns the row into a name, so the rows must be the list it found last;
    // findDevice() fills the box from exactly that list.
    binding.store(&OtaPanelSettings::dev_name, OtaPanelSettings::KEY_DEV_NAME, dev_ctrl->getIndexPortName(index));
}

void Ota24gDlg::baudCBoxEditChanged(int baud)
{
    binding.store(&OtaPanelSettings::dev_baud, OtaPanelSettings::KEY_DEV_BAUD, baud);
}

void Ota24gDlg::sectorSizeCBoxIndexChanged(int index)
{
    binding.store(&OtaPanelSettings::pg_sector, OtaPanelSettings::KEY_PG_SECTOR, program_ctrl.getIndexSector(index));
    // The image gets the value read back from the settings, so both hold the same size, and the
    // information row is redrawn afterwards because it depends on the sector.
    program_ctrl.pg.setSector(binding.read(&OtaPanelSettings::pg_sector));
    resetProgramInfoView();
}

void Ota24gDlg::txPowCBoxIndexChanged(int index)
{
    // Stored before resetRfSentView(), which compares the settings with what was sent; the other
    // order would mark the button from the old value. The frequency and address handlers follow
    // the same rule.
    binding.store(&OtaPanelSettings::rf_power, OtaPanelSettings::KEY_RF_POW, rf_cfg_ctrl.getIndexTxPower(index));
    resetRfSentView();
}

void Ota24gDlg::freqCBoxEditChanged(int freq)
{
    binding.store(&OtaPanelSettings::rf_freq, OtaPanelSettings::KEY_RF_FREQ, freq);
    resetRfSentView();
}

void Ota24gDlg::addrLEditEditChanged(const std::vector<std::uint8_t> &values)
{
    // The typed bytes are fitted to the address length before storing, so the worker and the
    // unsent check see the fitted address and not the raw input.
    binding.store(&OtaPanelSettings::rf_addr, OtaPanelSettings::KEY_RF_ADDR,
                  OtaPanelSettings::fitAddr(values, rf_cfg_ctrl.getAddrMaxNum()));
    resetRfSentView();
}

void Ota24gDlg::scanModeCBoxCBoxIndexChanged(int index)
{
    // Other indexes are ignored, such as the -1 a Qt combo box reports when it is emptied, so the
    // stored mode stays one of the two.
    if (index == OtaPanelSettings::SCAN_SINGLE || index == OtaPanelSettings::SCAN_MULTI)
        binding.store(&OtaPanelSettings::scan_mode, OtaPanelSettings::KEY_SCAN_MODE, index);
}

void Ota24gDlg::transPackSizeCBoxEditChanged(int size)
{
    binding.store(&OtaPanelSettings::tran_size, OtaPanelSettings::KEY_TRAN_SIZE, size);
}

void Ota24gDlg::packNumWaitLEditChanged(int packets)
{
    binding.store(&OtaPanelSettings::pack_wait, OtaPanelSettings::KEY_PACK_WAIT, packets);
}

void Ota24gDlg::onceSectorWaitLEditChanged(int ms)
{
    binding.store(&OtaPanelSettings::once_wait_ms, OtaPanelSettings::KEY_SECTOR_WAIT, ms);
}

void Ota24gDlg::scanTimeoutLEditChanged(double seconds)
{
    binding.store(&OtaPanelSettings::scan_timeout, OtaPanelSettings::KEY_SCAN_TIMEOUT, seconds);
}

void Ota24gDlg::logCkBoxChecked(bool checked)
{
    log_output->setToFile(checked);
}

void Ota24gDlg::clearLogButtonClicked()
{
    log_output->clearView();
}

void Ota24gDlg::loadPgButtonClicked()
{
    image_loader->chooseAndLoad(binding.read(&OtaPanelSettings::pg_file_path), this);
}

void Ota24gDlg::resetProgramInfoView()
{
    image_loader->resetProgramInfoView();
}

void Ota24gDlg::reportLogWriteFailure(const QString &path, const QString &reason)
{
    // The notice covers the status text for 10000 ms, that is 10 s. The log line below is written
    // even when there is no main window.
    if (gol().main_dlg)
        gol().main_dlg->setStatusNoticeView(
            panel_log.logWriteFailedText(path) + QStringLiteral(" (") + reason + QStringLiteral(")"),
            WRITE_ERROR_NOTICE_MS);
    panel_log.logWriteFailed(path, reason);
}

// ---- run buttons ----

void Ota24gDlg::openDevButtonClicked()
{
    if (run.isOpen()) {
        // Closing the link would break off an upgrade, so it needs consent first; when that is
        // refused, the link stays open and nothing else happens.
        if (run.confirmStopUpgrade())
            run.close(OtaStopBy::CloseLink);
    } else
        run.open();
}

void Ota24gDlg::setConfigButtonClicked()
{
    run.configure();
}

void Ota24gDlg::startScanButtonClicked()
{
    if (run.isScanning())
        run.stopScan();
    else
        run.startScan();
}

void Ota24gDlg::updateButtonClicked()
{
    // The same button starts and stops, so it acts on the run control's state at the click, not on
    // the text it shows.
    if (run.isUpgrading())
        run.stopUpgrade(OtaStopBy::Button);
    else
        run.startUpgrade();
}

// ---- what the run control shows and asks ----

bool Ota24gDlg::askStopUpgrade()
{
    // With no window to ask in, the answer is yes, so a close or exit is not blocked by a question
    // nobody can see.
    if (!gol().main_dlg)
        return true;
    return gol().main_dlg->askYesNo(
        text("stop_up"), Function::getHtmlStr(text("ask_stop_up"), Function::askColor(), MESSAGE_SIZE, true),
        MainDialogServices::ICON_WARNING, this);
}

void Ota24gDlg::withdrawStopQuestion()
{
    if (gol().main_dlg)
        gol().main_dlg->withdrawQuestion();
}

void Ota24gDlg::showLink(bool open)
{
    // Cleared on opening and on closing, so each new connection can report a vanished port once.
    port_vanish_told = false;
    if (open)
        kit.logTextEdit->startView();
    // These read the run state themselves instead of using the open argument, so the run control
    // has to have changed its state before it calls here.
    resetOpenButtonView();
    resetOpenEnable();
    resetRfSentView();
}

void Ota24gDlg::stopLog()
{
    kit.logTextEdit->stopView();
}

void Ota24gDlg::showScan()
{
    resetScanButtonView();
    resetStatusView();
}

void Ota24gDlg::showUpgrade()
{
    resetUpdateButtonView();
    resetStatusView();
}

void Ota24gDlg::resetProgress()
{
    reports->resetProgress();
}

void Ota24gDlg::openFailed(OtaOpenResult result)
{
    // Why it would not open, and what to do about it, below the described message.
    QString reason;
    // Only this result has a system error behind it. For the other one lastOpenError() is not
    // read, the reason stays empty and the box says sr_no_sel.
    if (result == OtaOpenResult::CannotOpen) {
        const PortOpenError &error = dev_ctrl->lastOpenError();
        const OtaPortErrorText why = describePortError(error, gol().language);
        QStringList lines;
        if (!why.reason.isEmpty())
            lines << why.reason;
        if (!why.hint.isEmpty())
            lines << why.hint;
        // Empty parts were left out above, so a reason without a hint gives one line with no
        // trailing line break.
        reason = lines.join(QLatin1Char('\n'));
        // Logged before the message box, so the cause is in the log while the box is up and also
        // when there is no main window.
        panel_log.openFailed(error.device, why.reason, why.hint);
    }
    if (gol().main_dlg) {
        const char *key = result == OtaOpenResult::CannotOpen ? "sr_openf" : "sr_no_sel";
        gol().main_dlg->setMessageBoxView(text("open_con"),
                                          Function::getHtmlStr(text(key), Function::failColor(), MESSAGE_SIZE, true),
                                          MainDialogServices::MB_OK, MainDialogServices::ICON_CRITICAL, reason);
    }
}

bool Ota24gDlg::checkAllowUpdate()
{
    // Decides whether the upgrade may go on. The views are reset for the new run only after a
    // pass; a refusal leaves the last result on show.
    const OtaUpgradeCheck check = run_session->checkUpgrade();
    // The path is cleared first, then the code goes on into the refusal below, so the operator
    // sees an empty row together with the error.
    if (check == OtaUpgradeCheck::ImageGone) {
        image_loader->setLoadProgramPath(QString());
        resetProgramInfoView();
    }
    if (check != OtaUpgradeCheck::Allowed) {
        setUpdateErrorTips(check);
        return false;
    }
    if (run_session->imageReloaded()) {
        // The row shows the image that is flashed, not the one loaded earlier.
        resetProgramInfoView();
        image_loader->logImage(OtaImageEvent::Reloaded);
    }
    image_loader->logImage(OtaImageEvent::Upgrading);
    transfer_status.startUpgrade();
    // The last upgrade's result does not belong to this one.
    reports->clearResult();
    return true;
}

void Ota24gDlg::setUpdateErrorTips(OtaUpgradeCheck error)
{
    // Called for refusals only. Whatever is neither a missing image nor a missing device, a
    // vanished image file included, gets the reload error text.
    const char *key = error == OtaUpgradeCheck::NoImage    ? "no_load_pg"
                      : error == OtaUpgradeCheck::NoDevice ? "no_scan_dev"
                                                           : "pg_reload_err";
    if (gol().main_dlg)
        gol().main_dlg->setMessageBoxView(text("start_up"),
                                          Function::getHtmlStr(text(key), Function::failColor(), MESSAGE_SIZE, true),
                                          MainDialogServices::MB_OK, MainDialogServices::ICON_CRITICAL, {}, {}, this);
}

void Ota24gDlg::upgradeStarting()
{
    // The settings and scanned ids are gathered once, at the start, so the record describes the
    // values the upgrade began with.
    records->start(gol().records, attemptSettings(), run_session->scannedIds());
}

void Ota24gDlg::upgradeNotStarted()
{
    // Counterpart of upgradeStarting(): drops the record opened there when the upgrade does not
    // start after all.
    records->cancel();
}

void Ota24gDlg::upgradeEnded()
{
    // The summary takes its speed from the transfer status, then the status field is emptied so
    // the finished transfer does not stay on show.
    logUpgradeSummary();
    if (gol().main_dlg)
        gol().main_dlg->setStatusFieldView(QString());
}

void Ota24gDlg::logUpgradeSummary()
{
    OtaUpgradeSummary summary;
    // checkAllowUpdate() cleared the earlier result, so an upgrade that ends without one counts as
    // stopped instead of repeating the last outcome.
    summary.result = reports->lastResult().value_or(OtaResult::Stopped);
    if (const std::optional<OtaProgramInfo> info = program_ctrl.pg.getInfo())
        summary.image_size = info->size;
    summary.total_s = run.secondsSinceStart();
    summary.kib_s = transfer_status.kibPerSecond();
    // Counts the ids the session holds from the scan, not the devices confirmed as updated.
    summary.devices = run_session->scannedIds().size();
    panel_log.upgradeSummary(summary);
}

AttemptSettings Ota24gDlg::attemptSettings() const
{
    const OtaPanelSettings s = settings();
    const RecordsSettings who = RecordsSettings::fromStore(gol().face_cfg);
    AttemptSettings a;
    a.front_end = QStringLiteral("gui");
    a.station = who.stationName();
    a.operator_name = who.operator_name.trimmed();
    const int index = dev_ctrl->portNames().indexOf(s.dev_name);
    // The record takes the controller's port for the chosen name; if the name is no longer listed,
    // indexOf gives -1 and the stored name is used as it is.
    a.port = index >= 0 ? dev_ctrl->getIndexPortCom(index) : s.dev_name;
    a.takeEngineValues(*this);
    a.baud = s.dev_baud;
    a.sector_bytes = s.pg_sector;
    // Only the file name is recorded, without folders: fw/build/app.bin becomes app.bin.
    a.image_name = QFileInfo(s.pg_file_path).fileName();
    // Size and hash come from the loaded image, not from the path, and keep their defaults when no
    // image is loaded.
    if (const std::optional<OtaProgramInfo> info = program_ctrl.pg.getInfo()) {
        a.image_bytes = info->size;
        a.image_sha256 = info->sha256;
    }
    return a;
}

// ---- views of the run state ----

bool Ota24gDlg::rfUnsent() const
{
    // All three values come from one copy, so an edit cannot slip in between them. The test is on
    // values: changing the frequency and typing the old one back clears the mark again.
    const OtaPanelSettings s = settings();
    return run.rfUnsent(s.rf_power, s.rf_freq, s.rf_addr);
}

void Ota24gDlg::resetRfSentView()
{
    // The dongle keeps what it was last sent until Set Configuration sends more.
    const bool unsent = rfUnsent();
    const QString sheet = unsent ? QStringLiteral("color: rgb(255, 100, 0);") : QString();
    // The style sheet doubles as the memory of the last state, so font and style are touched only
    // when it flips. The tip and status lie outside this check because their text must also follow
    // a language change with the state unchanged.
    if (setConfigButton->styleSheet() != sheet) {
        QFont font = setConfigButton->font();
        font.setBold(unsent);
        setConfigButton->setFont(font);
        setConfigButton->setStyleSheet(sheet);
    }
    setConfigButton->setToolTip(unsent ? text("rf_unsent") : QString());
    resetStatusView();
}

void Ota24gDlg::setButtonEnable(OtaOperation op, bool enable)
{
    // The button of the running operation is left out for scan and upgrade, as it is the one that
    // stops them. openDevButton is in no group, so the link can still be closed. The link state is
    // not looked at here; resetOpenEnable() has to run after a close.
    std::vector<QWidget *> group;
    switch (op) {
    case OtaOperation::Config:
        group = {rfCfgSettingCBox, startScanButton, updateButton};
        break;
    case OtaOperation::Scan:
        group = {setConfigButton, scanModeCBox, scanTimeoutLEdit, updateButton};
        break;
    case OtaOperation::Upgrade:
        group = {pgSettingGBox, setConfigButton, onceWaitLEdit, transPackSizeLEdit, startScanButton, scanModeCBox};
        break;
    }
    for (QWidget *w : group)
        w->setEnabled(enable);
}

void Ota24gDlg::resetOpenEnable()
{
    const bool open = run.isOpen();
    setConfigButton->setEnabled(open);
    startScanButton->setEnabled(open);
    updateButton->setEnabled(open);
    // The port settings are the reverse of the run buttons: locked while the link is open, since
    // refreshPorts() takes the stored port name as that of the connection.
    portSettingGBox->setEnabled(!open);
}

void Ota24gDlg::resetOpenButtonView()
{
    // Text and icon name what the next click does: an open link offers closing.
    const bool open = run.isOpen();
    openDevButton->setText(text(open ? "close_con" : "open_con"));
    openDevButton->setIcon(gol().res.getIcon(QString::fromLatin1(open ? "close" : "open")));
}

void Ota24gDlg::resetScanButtonView()
{
    const bool scanning = run.isScanning();
    startScanButton->setText(text(scanning ? "scaning" : "open_scan"));
    startScanButton->setIcon(gol().res.getIcon(QString::fromLatin1(scanning ? "run" : "start")));
}

void Ota24gDlg::resetUpdateButtonView()
{
    const bool upgrading = run.isUpgrading();
    updateButton->setText(text(upgrading ? "stop_up" : "start_up"));
    updateButton->setIcon(gol().res.getIcon(QString::fromLatin1(upgrading ? "run" : "start")));
}

void Ota24gDlg::resetStatusView()
{
    if (!gol().main_dlg)
        return;
    // Stays empty while the link is closed, which clears the main window's status.
    QString status;
    if (run.isOpen()) {
        // Only a scan or an upgrade counts as busy; a configuration being sent still shows ready.
        // Example: link open, nothing running, frequency edited but not sent gives the ready text
        // followed by the unsent note.
        status = run.isScanning() || run.isUpgrading()
                     ? Function::getHtmlStr(text("busy"), Function::askColor(), STATUS_SIZE, true)
                     : Function::getHtmlStr(text("ready"), Function::successColor(), STATUS_SIZE, true);
        if (rfUnsent())
            status += QStringLiteral(" ") + Function::getHtmlStr(text("rf_unsent"), Function::askColor(), STATUS_SIZE, false);
    }
    gol().main_dlg->setStatusView(status);
}
