/*
 * Feeds a device controller settings that a test can change at any moment, and keeps what the
 * controller reports back in lists behind one mutex. Discrete events go through record(), which
 * stores a text name for comparison and a closure that replay() can later run against another
 * listener. Progress and log lines have lists of their own and are not replayed. The end of an
 * operation is also stored as a pair of codes and wakes waitOver(), so a test starts an operation,
 * waits for its end by number and then reads copies of the lists.
 */
#pragma once

#include "ota_device_owner.h"
#include "ota_events.h"
#include "ota_program.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// The owner of a device controller in tests: plain values, and every report,
// typed event and log line recorded for the test to read (and the events
// to replay).
class RecordingOwner : public OtaDeviceOwner, public OtaLogSink
{
public:
    // Atomic, so a test can change a setting while another thread reads it through the getters
    // below, without taking the mutex.
    std::atomic<int> power{0};
    std::atomic<int> freq{2510};
    std::atomic<int> mode{0};
    std::atomic<double> timeout{0.5};
    std::atomic<int> size{250};
    std::atomic<int> wait{32};
    std::atomic<int> wait_ms{0};
    // The power setting throws, as a setting that cannot be read might.
    std::atomic<bool> power_fails{false};
    OtaProgramControl program;

    int rf_power() const override
    {
        // Looked at on each call, so a test can switch the failure on and off between operations.
        if (power_fails)
            throw std::runtime_error("the power setting cannot be read");
        return power;
    }
    int rf_freq() const override { return freq; }
    std::vector<std::uint8_t> rf_addr() const override { return {0x71, 0x76, 0x41, 0x29}; }
    int scan_mode() const override { return mode; }
    double scan_timeout() const override { return timeout; }
    int tran_size() const override { return size; }
    int pack_wait() const override { return wait; }
    int once_wait_ms() const override { return wait_ms; }
    OtaProgramControl &pg_ctrl() override { return program; }
    QString getScanModeStr() const override
    {
        return mode == 0 ? QStringLiteral("Single device") : QStringLiteral("Multiple devices");
    }

    // The described codes of an operation's end: the mode (0 upgrade, 1
    // configuration, 2 scan) and, for an upgrade, 1 success, -1 failure, 0 stopped.
    static std::pair<int, int> overCodes(const OtaOperationEnd &e)
    {
        // Only an upgrade carries its result here: a configuration gives {1, 0} and a scan {2, 0}
        // however they ended, so their outcome has to be read from events(). A failed upgrade
        // gives {0, -1}.
        const int result = e.operation != OtaOperation::Upgrade ? 0
                           : e.result == OtaResult::Success    ? 1
                           : e.result == OtaResult::Failure    ? -1
                                                               : 0;
        return {static_cast<int>(e.operation), result};
    }
    void operationStarted(OtaOperation op) override
    {
        // The closure holds its own copy of the value, because replay() may run it long after this
        // call has returned.
        record("op+ " + std::to_string(static_cast<int>(op)), [op](OtaEventListener &l) { l.operationStarted(op); });
    }
    void stageStarted(const OtaStageStart &s) override
    {
        record(std::string("+") + OtaCodes::stageKey(s.stage), [s](OtaEventListener &l) { l.stageStarted(s); });
    }
    void deviceFound(const OtaDeviceFound &d) override
    {
        record("found " + std::to_string(d.id) + " #" + std::to_string(d.order),
               [d](OtaEventListener &l) { l.deviceFound(d); });
    }
    void resendPass(const OtaResendPass &p) override
    {
        // Pass 1 with packets 3 and 7 missing becomes "resend 1: 3 7"; with none missing the text
        // ends at the colon.
        std::string text = "resend " + std::to_string(p.pass) + ":";
        for (int i : p.missing)
            text += " " + std::to_string(i);
        record(text, [p](OtaEventListener &l) { l.resendPass(p); });
    }
    void progress(const OtaProgress &p) override
    {
        // Does not go through record(), so progress shows up neither in events() nor in replay().
        // Both lists grow under one lock, so the same index means the same report; the view pair
        // holds the maximum first, then the value.
        std::lock_guard<std::mutex> lock(mutex);
        typed_progress.push_back(p);
        progress_views.emplace_back(p.max_value, p.value);
    }
    void stageFinished(const OtaStageEnd &e) override
    {
        record(std::string("-") + OtaCodes::stageKey(e.stage) + " " + OtaCodes::resultName(e.result) + " " +
                   OtaCodes::reasonName(e.reason),
               [e](OtaEventListener &l) { l.stageFinished(e); });
    }
    void operationFinished(const OtaOperationEnd &e) override
    {
        std::string text = "op- " + std::string(OtaCodes::resultName(e.result)) + " " + OtaCodes::reasonName(e.reason);
        if (e.stage)
            text += std::string(" @") + OtaCodes::stageKey(*e.stage);
        // record() locks the mutex itself and the mutex is not recursive, so this call has to come
        // before the lock below. The order also means that a test woken by waitOver() already
        // finds the "op-" entry in events().
        record(text, [e](OtaEventListener &l) { l.operationFinished(e); });
        std::lock_guard<std::mutex> lock(mutex);
        overs.push_back(overCodes(e));
        // Wakes all waiters, since threads may be waiting for different counts; each one checks
        // its own.
        changed.notify_all();
    }

    void setDisplay(const OtaLogLine &line) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(describe(line));
        raw_lines.push_back(line);
    }
    void resetTime(bool first, bool last) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The flags print as 1 or 0, so (true, false) becomes "resetTime(1,0)", placed among the
        // log lines in order of arrival.
        lines.push_back("resetTime(" + std::to_string(first) + "," + std::to_string(last) + ")");
    }

    // Waits for the count-th end of an operation, as overCodes; (-99, -99) when none came.
    std::pair<int, int> waitOver(std::size_t count = 1, double timeout_s = 20)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is tested before sleeping, so an end that came earlier returns at once,
        // and a wake-up without a new end just waits on.
        changed.wait_for(lock, std::chrono::duration<double>(timeout_s), [&] { return overs.size() >= count; });
        // Tested again because the wait may have timed out. `count` starts at 1: the second end is
        // at index 1.
        return overs.size() >= count ? overs[count - 1] : std::make_pair(-99, -99);
    }
    std::size_t overCount() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return overs.size();
    }
    std::vector<std::string> log() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    std::vector<std::pair<double, double>> progressReports() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return progress_views;
    }
    std::vector<std::string> events() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return event_names;
    }
    std::vector<OtaProgress> typedProgress() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return typed_progress;
    }
    // Hands every recorded event, in order, to `listener`.
    void replay(OtaEventListener &listener) const
    {
        // The listener is called on a copy, with the mutex released, so it may call back into this
        // object without a deadlock. Events recorded during the replay are not handed on.
        std::vector<std::function<void(OtaEventListener &)>> copy;
        {
            std::lock_guard<std::mutex> lock(mutex);
            copy = replays;
        }
        for (const auto &each : copy)
            each(listener);
    }
    void clearRecords()
    {
        // Clears the ends too, so the next waitOver() counts from 1 again. An operation still
        // running would then supply that first end.
        std::lock_guard<std::mutex> lock(mutex);
        event_names.clear();
        replays.clear();
        typed_progress.clear();
        lines.clear();
        raw_lines.clear();
        progress_views.clear();
        overs.clear();
    }

    // "tab1 end3 lf1: 'text'{r,g,b}B@16 + ..." with only what differs from the defaults.
    static std::string describe(const OtaLogLine &line)
    {
        // With tab 1, end 3 and one line feed, the pieces "ID: " in size 9 and a bold green "5" in
        // size 16 give: tab1 end3 lf1: 'ID: '@9 + '5'{0,200,0}B@16. Background, underline, italics
        // and the clear flag are not written.
        std::string out = "tab" + std::to_string(line.tab_n) + " end" + std::to_string(line.end) + " lf" +
                          std::to_string(line.e_lf_n) + ":";
        for (int i = 0; i < line.texts.size(); ++i) {
            // The attribute lists may be shorter than the texts, so each index is checked against
            // its own list first; a missing attribute prints nothing.
            const auto at = static_cast<std::size_t>(i);
            out += i == 0 ? " '" : " + '";
            out += line.texts.at(i).toStdString() + "'";
            if (at < line.fg_colors.size() && line.fg_colors[at]) {
                const LogColor &c = *line.fg_colors[at];
                out += "{" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "}";
            }
            if (at < line.bolds.size() && line.bolds[at])
                out += "B";
            if (at < line.sizes.size() && line.sizes[at] != 10)
                out += "@" + std::to_string(line.sizes[at]);
        }
        return out;
    }

private:
    // Takes the mutex, so a caller must not hold it. Name and closure are added under one lock,
    // which keeps the two lists in step.
    void record(std::string name, std::function<void(OtaEventListener &)> replay_one)
    {
        std::lock_guard<std::mutex> lock(mutex);
        event_names.push_back(std::move(name));
        replays.push_back(std::move(replay_one));
    }

    // Mutable, because the const readers lock it as well.
    mutable std::mutex mutex;
    std::vector<std::string> event_names;
    std::vector<std::function<void(OtaEventListener &)>> replays;
    std::vector<OtaProgress> typed_progress;
    std::condition_variable changed;
    std::vector<std::pair<int, int>> overs;
    std::vector<std::pair<double, double>> progress_views;
    std::vector<std::string> lines;
    std::vector<OtaLogLine> raw_lines;
};
