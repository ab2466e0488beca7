#pragma once

#include "face_panel.h"
#include "ota_device_owner.h"
#include "ota_image_loader.h"
#include "ota_log_adapter.h"
#include "ota_log_formatter.h"
#include "ota_panel_inputs.h"
#include "ota_panel_recording.h"
#include "ota_program.h"
#include "ota_rf_config_control.h"
#include "ota_run_control.h"
#include "ota_session.h"
#include "ota_settings_binding.h"
#include "ota_transfer_status.h"
#include "serial_port_find.h"
#include "ui_ota_widget.h"

#include <QDialog>
#include <QString>

#include <memory>
#include <vector>

class OtaDeviceControl;
class OtaLogOutput;
class OtaPortWatch;
class OtaReportAdapter;
class SimulatedDonglePort;

// The OTA panel, the tool's working page: a view of its inputs, buttons and
// log. The settings binding keeps what the inputs set, the run control
// decides every start and stop through the OTA session, whose worker thread
// reads the settings here and reports back in typed events.
class Ota24gDlg : public QDialog, private Ui_otaWidget, public FacePanel, public OtaDeviceOwner, private OtaRunView
{
    Q_OBJECT

public:
    // How long a log write failure covers the status text.
    static constexpr int WRITE_ERROR_NOTICE_MS = 10000;

    // `enumerator` lists the system's serial ports (Qt Serial Port when empty).
    explicit Ota24gDlg(QWidget *parent = nullptr, SerialPortFind::Enumerator enumerator = {});
    ~Ota24gDlg() override;

    // FacePanel
    void initFaceConfig() override;
    bool loadFaceInfo() override;
    void initFaceView(bool first) override;
    void reflashView() override;
    void exitBeforeDo() override;
    bool exitAllowed() override;

    // OtaDeviceOwner: read by the device controller's worker thread.
    int rf_power() const override;
    int rf_freq() const override;
    std::vector<std::uint8_t> rf_addr() const override;
    int scan_mode() const override;
    double scan_timeout() const override;
    int tran_size() const override;
    int pack_wait() const override;
    int once_wait_ms() const override;
    OtaProgramControl &pg_ctrl() override;
    QString getScanModeStr() const override;
    void stageStarted(const OtaStageStart &start) override;
    void deviceFound(const OtaDeviceFound &found) override;
    void resendPass(const OtaResendPass &pass) override;
    void stageFinished(const OtaStageEnd &end) override;
    void progress(const OtaProgress &report) override;
    void operationFinished(const OtaOperationEnd &end) override;

    // The waits that guard the operator and the port list keep the
    // program's values; tests shorten them.
    void setStopGuard(double seconds) { run.setStopGuard(seconds); }
    double stopGuard() const { return run.stopGuard(); }
    void setPortRefreshMs(int ms);
    int portRefreshMs() const;

    // A copy of the panel's settings as they stand.
    OtaPanelSettings settings() const { return binding.settings(); }
    bool openState() const { return run.isOpen(); }
    bool scanState() const { return run.isScanning(); }
    bool updateState() const { return run.isUpgrading(); }
    // The power, frequency or address differ from what the dongle was last sent.
    bool rfUnsent() const;
    // The run control's session: whether an operation runs, what the last scan found.
    const OtaSession &session() const { return *run_session; }
    // The upgrades' records: the last one completed.
    const OtaPanelRecording &recording() const { return *records; }
#ifdef VESTREL_SIMULATED_DONGLE
    SimulatedDonglePort &simulatedPort() { return *sim_port; }
#endif

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Set-up of the inputs.
    void firstInitFaceControl();
    void firstInitAction();
    void initFaceControlParam(bool first);
    void findDevice();
    // Timer: a fresh port list while idle, the chosen port watched while open.
    void refreshPorts();

    // Input handlers: each keeps its value in the settings.
    void portNumCBoxDroppedDown();
    void portNumCBoxIndexChanged(int index);
    void baudCBoxEditChanged(int baud);
    void sectorSizeCBoxIndexChanged(int index);
    void txPowCBoxIndexChanged(int index);
    void freqCBoxEditChanged(int freq);
    void addrLEditEditChanged(const std::vector<std::uint8_t> &values);
    void scanModeCBoxCBoxIndexChanged(int index);
    void transPackSizeCBoxEditChanged(int size);
    void packNumWaitLEditChanged(int packets);
    void onceSectorWaitLEditChanged(int ms);
    void scanTimeoutLEditChanged(double seconds);
    void logCkBoxChecked(bool checked);
    void clearLogButtonClicked();
    void loadPgButtonClicked();

    // The run buttons, decided by the run control.
    void openDevButtonClicked();
    void setConfigButtonClicked();
    void startScanButtonClicked();
    void updateButtonClicked();

    void resetProgramInfoView();
    void logUpgradeSummary();
    void reportLogWriteFailure(const QString &path, const QString &reason);

    // OtaRunView
    bool askStopUpgrade() override;
    void withdrawStopQuestion() override;
    void showLink(bool open) override;
    void stopLog() override;
    void showScan() override;
    void showUpgrade() override;
    void setButtonEnable(OtaOperation op, bool enable) override;
    void resetOpenEnable() override;
    void resetRfSentView() override;
    void resetProgress() override;
    void openFailed(OtaOpenResult result) override;
    bool checkAllowUpdate() override;
    void upgradeStarting() override;
    void upgradeNotStarted() override;
    void upgradeEnded() override;

    void resetOpenButtonView();
    void resetScanButtonView();
    void resetUpdateButtonView();
    void resetStatusView();
    void setUpdateErrorTips(OtaUpgradeCheck error);
    // The values the upgrade about to start is recorded with.
    AttemptSettings attemptSettings() const;

    static QString text(const char *key);

    OtaProgramControl program_ctrl;
    OtaRfConfigControl rf_cfg_ctrl;
    OtaSettingsBinding binding;
    OtaLogAdapter log_adapter;
    OtaLogFormatter panel_log; // the panel's own lines, in the engine's words
    OtaReportAdapter *reports = nullptr;
    std::unique_ptr<OtaImageLoader> image_loader;
    OtaPanelInputs kit; // the widget kit's controls in the form's places
    OtaLogOutput *log_output = nullptr;
    // The transfer of the running or last upgrade; fed on the worker thread.
    OtaTransferStatus transfer_status;
    OtaPortWatch *port_watch = nullptr;
    bool port_vanish_told = false; // for the connection of the moment
    // Fed on the operation thread: goes after the device controller.
    std::unique_ptr<OtaPanelRecording> records;

#ifdef VESTREL_SIMULATED_DONGLE
    std::shared_ptr<SimulatedDonglePort> sim_port;
#endif
    // Destroyed before anything its worker thread uses.
    std::unique_ptr<OtaDeviceControl> dev_ctrl;
    std::unique_ptr<OtaSession> run_session;
    OtaRunControl run;
};
