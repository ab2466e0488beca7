#pragma once

#include "ota_events.h"
#include "ota_log_formatter.h"

#include <QElapsedTimer>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

class OtaSession;
class OtaSettingsBinding;

// What the run control shows and asks through the panel's view.
class OtaRunView
{
public:
    virtual ~OtaRunView() = default;

    // The operator's answer to stopping the running upgrade.
    virtual bool askStopUpgrade() = 0;
    // The upgrade the question was about has ended.
    virtual void withdrawStopQuestion() = 0;
    // The link's flag changed: the log starts when it opened, the open
    // button, the enabling and the status follow the flag.
    virtual void showLink(bool open) = 0;
    // The log file takes no more lines.
    virtual void stopLog() = 0;
    virtual void showScan() = 0;
    virtual void showUpgrade() = 0;
    // The controls an operation feeds are disabled while it runs.
    virtual void setButtonEnable(OtaOperation op, bool enable) = 0;
    // The run buttons follow the link after an end that came when it was closed.
    virtual void resetOpenEnable() = 0;
    virtual void resetRfSentView() = 0;
    virtual void resetProgress() = 0;
    virtual void openFailed(OtaOpenResult result) = 0;
    // The image and device checks; false when refused (and told).
    virtual bool checkAllowUpdate() = 0;
    // Just before the session starts it, and when it did not start after all.
    virtual void upgradeStarting() = 0;
    virtual void upgradeNotStarted() = 0;
    // Its end has reached the panel: the summary and the status field.
    virtual void upgradeEnded() = 0;
};

// The panel's run control: the link, scan and upgrade flags, the stop guard
// and every start and stop decision, all taken through the OTA session.
class OtaRunControl
{
public:
    // A second click on a running scan or upgrade stops it only after this.
    static constexpr double STOP_GUARD = 1.0; // s

    OtaRunControl(OtaSession &session, const OtaSettingsBinding &settings, OtaLogFormatter &log, OtaRunView &view);

    bool isOpen() const { return open_state; }
    bool isScanning() const { return scan_state; }
    bool isUpgrading() const { return update_state; }

    void setStopGuard(double seconds) { stop_guard_s = seconds; }
    double stopGuard() const { return stop_guard_s; }
    // Since the last scan or upgrade start; 0 before the first.
    double secondsSinceStart() const;

    // The operator's commands.
    void open();
    void close(OtaStopBy who);
    void configure();
    void startScan();
    void stopScan();
    void startUpgrade();
    void stopUpgrade(OtaStopBy who);
    // Asks whether a running upgrade may be stopped; true when none runs.
    bool confirmStopUpgrade();

    // The end of an operation has reached the panel.
    void operationEnded(OtaOperation op);

    // Operation thread: the stage under way and what the dongle was sent.
    void stageStarted(const OtaStageStart &start);
    OtaStage currentStage() const { return current_stage.load(); }
    // The link is open and its radio values differ from what the dongle was last sent.
    bool rfUnsent(int power, int freq, const std::vector<std::uint8_t> &addr) const;

private:
    bool askStopUpgrade();
    void setDeviceOpen(bool state);
    void releasePortWhenIdle();
    bool stopGuardPassed() const;
    // Stops the scan or upgrade whose flag is `state`, once past the guard.
    bool stopOperation(bool &state);

    OtaSession &session;
    const OtaSettingsBinding &settings;
    OtaLogFormatter &log;
    OtaRunView &view;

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
    QElapsedTimer start_time; // of the last scan or upgrade start
    double stop_guard_s = STOP_GUARD;

    struct RfSent
    {
        int power = 0;
        int freq = 0;
        std::vector<std::uint8_t> addr;
    };
    mutable std::mutex rf_sent_mutex;
    std::optional<RfSent> rf_sent; // none since the link was opened
    std::atomic<OtaStage> current_stage{OtaStage::SetConfig}; // of the running operation
};
