#pragma once

#include "cli_log_printer.h"
#include "cli_options.h"
#include "cli_port_match.h"
#include "cli_run_values.h"
#include "ota_device_owner.h"
#include "ota_program.h"
#include "serial_port_find.h"

#include <QElapsedTimer>
#include <QObject>

#include <atomic>
#include <memory>
#include <optional>

class CliEventQueue;
class CliUpgradeRecording;
class LanguageControl;
class OtaDeviceControl;
class OtaSession;

// Drives one command (config, scan or upgrade) through the OTA session as
// the panel does: open the port, send the RF configuration, scan, upgrade.
// It is the engine's owner and decides from the engine's typed events only.
class OtaCliControl : public QObject, public OtaDeviceOwner
{
    Q_OBJECT
public:
    // The engine's reports come back through `queue`, behind the log lines
    // that preceded them.
    OtaCliControl(CliCommand command, const CliRunValues &values, const LanguageControl &language,
                  CliLogPrinter &printer, CliEventQueue &queue, QObject *parent = nullptr);
    ~OtaCliControl() override;

    // Records every attempt of an upgrade there; not owned.
    void setRecording(CliUpgradeRecording *recording_);

    void start();
    // Ctrl+C, SIGTERM, SIGHUP, a closed stdout: stops the running operation
    // as the stop button does; the run ends with the result and exit code 3.
    void stop();
    // The log file could not be written and the run needs it: stops the
    // running operation; the run ends as a failure that says so.
    void stopForLog();

    // The system's ports, plus `port` when it names a device path the
    // enumeration does not list (a pseudo-terminal, a udev link).
    static SerialPortFind::Enumerator enumeratorWith(const QString &port);

    // OtaDeviceOwner, read by the operation thread.
    int rf_power() const override { return values.rf_power; }
    int rf_freq() const override { return values.rf_freq; }
    std::vector<std::uint8_t> rf_addr() const override { return values.rf_addr; }
    int scan_mode() const override { return current_scan_mode.load(); }
    double scan_timeout() const override { return values.scan_timeout; }
    int tran_size() const override { return values.tran_size; }
    int pack_wait() const override { return values.pack_wait; }
    int once_wait_ms() const override { return values.once_wait_ms; }
    OtaProgramControl &pg_ctrl() override { return program; }
    QString getScanModeStr() const override;
    void stageStarted(const OtaStageStart &start) override;
    void deviceFound(const OtaDeviceFound &found) override;
    void resendPass(const OtaResendPass &pass) override;
    void stageFinished(const OtaStageEnd &end) override;
    void progress(const OtaProgress &progress) override;
    void operationFinished(const OtaOperationEnd &end) override;

signals:
    void finished(int exit_code);

private:
    // How a run or one of its attempts ended.
    struct Ending
    {
        int exit_code = 0;
        QString status;
        const char *reason = "none"; // an engine reason name or one of CliJson's
        std::optional<OtaStage> stage = std::nullopt;
        QString message = {};
        QString hint = {};
        bool at_image = false; // the image could not be loaded, or not again
    };

    void onOver(const OtaOperationEnd &end);
    void afterConfig(const OtaOperationEnd &end);
    void afterScan(const OtaOperationEnd &end);
    void afterUpgrade(const OtaOperationEnd &end);
    bool openPort();
    void startAttempt();
    // After a failed scan or upgrade: true when another attempt was started.
    bool retry(const QString &why, const char *reason, const std::optional<OtaStage> &stage);
    bool endedByStopOrLink(const OtaOperationEnd &end);
    QString text(const char *key) const;
    void finish(const Ending &ending);
    CliResult resultOf(const Ending &ending) const;
    // Each device of the last scan with what this run knows of it.
    std::vector<CliDeviceOutcome> outcomes(const QString &status) const;

    // The scan lasts its whole window when it must see every device that
    // answers (a chosen device, --refuse-several); the upgrade runs in the
    // mode asked for.
    bool scanSeesEveryDevice() const;

    const CliCommand command;
    const CliRunValues values;
    std::atomic<int> current_scan_mode;
    const LanguageControl &language;
    CliLogPrinter &printer;
    CliEventQueue &queue;
    OtaProgramControl program;
    const CliPortMatch port_match; // what --port names, resolved once
    std::unique_ptr<OtaDeviceControl> dev_ctrl;
    std::unique_ptr<OtaSession> session;
    CliUpgradeRecording *recording = nullptr;
    bool stop_requested = false;
    bool log_lost = false;
    bool done = false;
    QString device;   // the port's device name, once found
    int attempt = 1;  // of 1 + values.retries
    QElapsedTimer run_clock;
    // Of the current attempt, on the control's thread.
    std::vector<OtaDeviceFound> found;
    std::vector<OtaResendPass> passes;
    std::optional<OtaStageEnd> single_check;
    std::optional<OtaOperationEnd> upgrade_end;
};
