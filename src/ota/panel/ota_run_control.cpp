#include "ota_run_control.h"

#include "ota_session.h"
#include "ota_settings_binding.h"

#include <algorithm>

OtaRunControl::OtaRunControl(OtaSession &session, const OtaSettingsBinding &settings, OtaLogFormatter &log,
                             OtaRunView &view)
    : session(session)
    , settings(settings)
    , log(log)
    , view(view)
{
}

double OtaRunControl::secondsSinceStart() const
{
    return start_time.isValid() ? static_cast<double>(start_time.elapsed()) / 1000.0 : 0.0;
}

bool OtaRunControl::stopGuardPassed() const
{
    return start_time.isValid() && secondsSinceStart() >= stop_guard_s;
}

bool OtaRunControl::confirmStopUpgrade()
{
    // Within the guard nothing would be stopped: nothing to ask.
    if (!update_state || !stopGuardPassed())
        return true;
    return askStopUpgrade();
}

bool OtaRunControl::askStopUpgrade()
{
    asking_stop = true;
    const bool yes = view.askStopUpgrade();
    asking_stop = false;
    // An upgrade that ended while the question was up withdrew it: nothing is
    // left to stop, and what the operator asked for goes ahead.
    return yes || !update_state;
}

void OtaRunControl::open()
{
    if (open_state || open_after_end)
        return;
    if (ends_pending > 0) {
        // The previous link's operation outlived its close (a stop within the
        // guard is not taken): it is stopped, and the link opens once its end
        // has reached that link's log.
        if (update_state) {
            if (!askStopUpgrade())
                return;
            if (update_state)
                log.stopRequested(OtaStopBy::Reopen, current_stage.load());
        }
        if (ends_pending > 0) {
            open_after_end = true;
            session.stop();
            return;
        }
    }
    {
        std::lock_guard<std::mutex> lock(rf_sent_mutex);
        rf_sent.reset();
    }
    const OtaPanelSettings s = settings.settings();
    // Every opening sends the radio settings at once.
    const OtaOpenResult ret = session.openAndConfigure(s.dev_name, s.dev_baud);
    if (ret == OtaOpenResult::Opened) {
        ++ends_pending;
        setDeviceOpen(true);
        return;
    }
    view.openFailed(ret);
}

void OtaRunControl::close(OtaStopBy who)
{
    if (!open_state)
        return;
    stopScan();
    stopUpgrade(who);
    setDeviceOpen(false);
    releasePortWhenIdle();
}

void OtaRunControl::releasePortWhenIdle()
{
    // Other programs may use the dongle once the panel shows it closed; a
    // worker still running keeps the port until its end reaches the panel.
    if (!open_state)
        session.releaseWhenIdle();
}

void OtaRunControl::setDeviceOpen(bool state)
{
    open_state = state;
    log_stop_pending = false;
    view.showLink(state);
    // An operation still running writes its last lines, its stop and its
    // summary to this link's log file; its end stops the file.
    if (!state) {
        if (ends_pending > 0)
            log_stop_pending = true;
        else
            view.stopLog();
    }
}

void OtaRunControl::configure()
{
    if (session.isBusy())
        return;
    view.setButtonEnable(OtaOperation::Config, false);
    if (session.configure())
        ++ends_pending;
}

void OtaRunControl::startScan()
{
    if (scan_state || session.isBusy())
        return;
    view.setButtonEnable(OtaOperation::Scan, false);
    view.resetProgress();
    scan_state = true;
    view.showScan();
    if (session.startScan())
        ++ends_pending;
    start_time.start();
}

bool OtaRunControl::stopOperation(bool &state)
{
    if (!state || !stopGuardPassed())
        return false;
    session.stop();
    state = false;
    return true;
}

void OtaRunControl::stopScan()
{
    if (stopOperation(scan_state))
        view.showScan();
}

void OtaRunControl::startUpgrade()
{
    if (update_state || session.isBusy())
        return;
    view.resetProgress();
    if (!view.checkAllowUpdate())
        return;
    current_stage = OtaStage::SetFwInfo;
    update_state = true;
    view.setButtonEnable(OtaOperation::Upgrade, false);
    view.showUpgrade();
    start_time.start();
    view.upgradeStarting();
    if (session.startCheckedUpgrade())
        ++ends_pending;
    else
        view.upgradeNotStarted();
}

void OtaRunControl::stopUpgrade(OtaStopBy who)
{
    // The line goes before the stop, so the log reads who stopped, then where it ended.
    if (update_state && stopGuardPassed())
        log.stopRequested(who, current_stage.load());
    if (stopOperation(update_state))
        view.showUpgrade();
}

void OtaRunControl::operationEnded(OtaOperation op)
{
    ends_pending = std::max(0, ends_pending - 1);
    if (op == OtaOperation::Upgrade) {
        view.upgradeEnded();
        update_state = false;
        view.showUpgrade();
        // The question about stopping it no longer applies.
        if (asking_stop)
            view.withdrawStopQuestion();
    } else if (op == OtaOperation::Scan) {
        scan_state = false;
        view.showScan();
    }
    view.setButtonEnable(op, true);
    // A link closed while the operation ran stays closed for the operator:
    // its run buttons must not come back.
    if (!open_state)
        view.resetOpenEnable();
    if (log_stop_pending && !open_state && ends_pending == 0) {
        log_stop_pending = false;
        view.stopLog();
    }
    view.resetRfSentView();
    releasePortWhenIdle();
    if (open_after_end && ends_pending == 0) {
        open_after_end = false;
        open();
    }
}

void OtaRunControl::stageStarted(const OtaStageStart &start)
{
    current_stage = start.stage;
    if (start.stage == OtaStage::SetConfig) {
        std::lock_guard<std::mutex> lock(rf_sent_mutex);
        rf_sent = RfSent{start.power_dbm, start.freq_mhz, start.addr};
    }
}

bool OtaRunControl::rfUnsent(int power, int freq, const std::vector<std::uint8_t> &addr) const
{
    if (!open_state)
        return false;
    std::lock_guard<std::mutex> lock(rf_sent_mutex);
    return rf_sent && (rf_sent->power != power || rf_sent->freq != freq || rf_sent->addr != addr);
}
