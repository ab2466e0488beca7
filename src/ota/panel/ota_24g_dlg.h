#pragma once

#include "face_panel.h"
#include "ota_device_owner.h"
#include "ota_log_adapter.h"
#include "ota_image_loader.h"
#include "ota_input_notices.h"
#include "ota_log_formatter.h"
#include "ota_panel_recording.h"
#include "ota_panel_settings.h"
#include "ota_port_watch.h"
#include "ota_program.h"
#include "ota_report_adapter.h"
#include "ota_rf_config_control.h"
#include "ota_session.h"
#include "ota_transfer_status.h"
#include "serial_port_find.h"
#include "ui_ota_widget.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class LogTextEdit;
class MCheckBox;
class MyQComboBox;
class MyQLineEdit;
class OtaDeviceControl;
class SimulatedDonglePort;

// The OTA panel, the tool's working page: binds its inputs to the "ota_"
// settings, loads the firmware image and runs the dongle's connection, RF
// configuration, scan and upgrade through the OTA session, whose worker
// thread reads the settings here and reports back in typed events.
class Ota24gDlg : public QDialog, private Ui_otaWidget, public FacePanel, public OtaDeviceOwner
{
    Q_OBJECT

public:
    // A second click on a running scan or upgrade stops it only after this.
    static constexpr double STOP_GUARD = 1.0; // s
    static constexpr const char *LOG_NAME_HEAD = "ota_log";
    static constexpr const char *DEFAULT_LOG_DIR = "log";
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
    QString getConfigName() const override;
    QString getConfigHead() const override;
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

    // The waits that guard the operator and the port list keep the values
    // above; tests shorten them.
    void setStopGuard(double seconds) { stop_guard_s = seconds; }
    double stopGuard() const { return stop_guard_s; }
    void setPortRefreshMs(int ms) { port_watch->setInterval(ms); }
    int portRefreshMs() const { return port_watch->interval(); }

    // A copy of the panel's settings as they stand.
    OtaPanelSettings settings() const;
    bool openState() const { return open_state; }
    bool scanState() const { return scan_state; }
    bool updateState() const { return update_state; }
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
    void initLogDir();
    void applyLogOutput();

    // Tooltips with each input's range and unit; the notice when the live
    // check changed what was typed.
    void initInputNotices();

    // Input handlers.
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

    // Firmware image.
    void loadPgButtonClicked();
    bool setLoadProgram(const QString &path, bool load);
    void setLoadProgramPath(const QString &path);
    void resetProgramInfoView();
    void logUpgradeSummary();

    // Log folder.
    void askSetLogSaveDir();
    void setLogSaveDir(bool yes);

    // Run control.
    void openDevButtonClicked();
    void setConfigButtonClicked();
    void startScanButtonClicked();
    void updateButtonClicked();
    void setOpenDevice();
    void setCloseDevice(OtaStopBy who);
    // Asks whether a running upgrade may be stopped; true when none runs.
    bool confirmStopUpdate();
    // Asks whether the running upgrade may be stopped; true for Yes, or when
    // it ended while the question was up.
    bool askStopUpdate();
    void logUpdateStop(OtaStopBy who);
    void reportLogWriteFailure(const QString &path, const QString &reason);
    void setDeviceOpen(bool state);
    void releasePortWhenIdle();
    void setStartScan();
    void setStopScan();
    void setStartUpdate();
    // The values the upgrade about to start is recorded with.
    AttemptSettings attemptSettings() const;
    void setStopUpdate(OtaStopBy who);
    OtaUpgradeCheck checkAllowUpdate();
    void setUpdateErrorTips(OtaUpgradeCheck error);
    // The end of an operation has reached the panel.
    void operationEnded(OtaOperation op);
    void setButtonEnable(OtaOperation op, bool enable);
    void resetOpenEnable();
    void resetOpenButtonView();
    void resetScanButtonView();
    void resetUpdateButtonView();
    void resetStatusView();
    void resetResultView();
    void resetRfSentView();
    void resetProgress();
    bool stopGuardPassed() const;
    // Stops the scan or upgrade whose flag is `state`, once past the guard.
    bool stopOperation(bool &state);

    // One setting as it stands; the worker thread reads through this.
    template <class T>
    T read(T OtaPanelSettings::*field) const;
    // Writes one changed setting to the panel's copy and to the store.
    template <class T>
    void store(T OtaPanelSettings::*field, const char *key, const T &value);

    static QString text(const char *key);

    OtaProgramControl program_ctrl;
    OtaRfConfigControl rf_cfg_ctrl;
    OtaLogAdapter log_adapter;
    OtaLogFormatter panel_log; // the panel's own lines, in the engine's words
    OtaReportAdapter *reports = nullptr;
    std::unique_ptr<OtaImageLoader> image_loader;

    mutable std::mutex cfg_mutex;
    OtaPanelSettings cfg;

    bool open_state = false;
    bool scan_state = false;
    bool update_state = false;
    // The link was closed while an operation ran: the log file takes its
    // last lines until its end arrives.
    bool log_stop_pending = false;
    int ends_pending = 0; // operations started here whose end has not arrived yet
    // The link is opened again once the previous link's operation has ended.
    bool open_after_end = false;
    bool asking_stop = false; // the stop question is on screen
    // What the dongle was last sent, recorded on the worker thread.
    struct RfSent
    {
        int power = 0;
        int freq = 0;
        std::vector<std::uint8_t> addr;
    };
    mutable std::mutex rf_sent_mutex;
    std::optional<RfSent> rf_sent; // none since the link was opened
    std::atomic<OtaStage> current_stage{OtaStage::SetConfig}; // of the running operation
    // The transfer of the running or last upgrade; fed on the worker thread.
    OtaTransferStatus transfer_status;
    QElapsedTimer start_time; // of the last scan or upgrade start
    double stop_guard_s = STOP_GUARD;
    QString last_log_dir; // folder last chosen for the log files
    OtaPortWatch *port_watch = nullptr;
    bool port_vanish_told = false; // for the connection of the moment
    OtaInputNotices *input_notices = nullptr;
    // Fed on the operation thread: goes after the device controller.
    std::unique_ptr<OtaPanelRecording> records;

    // The widget kit's controls in the form's places (the form's members
    // point to the same widgets).
    struct KitControls
    {
        MyQComboBox *portNumCBox = nullptr;
        MyQComboBox *baudCBox = nullptr;
        MyQComboBox *sectorSizeCBox = nullptr;
        MyQComboBox *txPowCBox = nullptr;
        MyQComboBox *freqCBox = nullptr;
        MyQComboBox *scanModeCBox = nullptr;
        MyQLineEdit *addrLEdit = nullptr;
        MyQLineEdit *transPackSizeLEdit = nullptr;
        MyQLineEdit *packNumWaitLEdit = nullptr;
        MyQLineEdit *onceWaitLEdit = nullptr;
        MyQLineEdit *scanTimeoutLEdit = nullptr;
        MCheckBox *logCkBox = nullptr;
        LogTextEdit *logTextEdit = nullptr;
    } kit;

#ifdef VESTREL_SIMULATED_DONGLE
    std::shared_ptr<SimulatedDonglePort> sim_port;
#endif
    // Last: destroyed first, so its worker thread ends before anything it uses.
    std::unique_ptr<OtaDeviceControl> dev_ctrl;
    std::unique_ptr<OtaSession> run_session;
};
