#pragma once

#include "ota_events.h"

#include <QString>

#include <chrono>
#include <deque>
#include <optional>
#include <utility>

// Speed and time left of an image transfer, from the byte counts of the
// progress reports. The speed is taken over the last few seconds, so a
// pause (a resend pass, a slow radio) shows at once instead of being
// averaged away over the whole transfer.
class OtaTransferRate
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr double WINDOW_S = 3.0; // s of samples the speed is taken over

    // `already_sent`: bytes that went before `now`, when the rate is taken
    // up only at a report that already counts some; they are not speed.
    void start(long long total_bytes, Clock::time_point now = Clock::now(), long long already_sent = 0);
    void update(long long bytes_sent, Clock::time_point now = Clock::now());
    // The bookkeeping of a front end: the first transfer report since reset(),
    // or one of another transfer, starts the rate (the bytes it counts left
    // before now and are no speed); later ones update it. Reports of other
    // stages are ignored.
    void take(const OtaProgress &report, Clock::time_point now = Clock::now());
    // Forgets the transfer: the next transfer report starts a new one.
    void reset();
    // A transfer report has been taken since the last reset().
    bool isStarted() const { return running; }

    long long bytesSent() const { return sent; }
    long long bytesTotal() const { return total; }
    // From start to the last update.
    double elapsedSeconds() const;
    // Bytes per second over the window; none before two samples apart in time.
    std::optional<double> bytesPerSecond() const;
    std::optional<double> secondsLeft() const;

    // value of max as a whole percentage, truncated, always within 0..100; a
    // maximum of 0 (a scan time-out of 0 ends with its first report) counts
    // as complete.
    static int percent(double value, double max);
    // "m:ss", or "h:mm:ss" from one hour; negative counts as zero.
    static QString formatDuration(double seconds);

private:
    Clock::time_point started{};
    long long total = 0;
    long long sent = 0;
    bool running = false;
    std::deque<std::pair<Clock::time_point, long long>> samples;
};
