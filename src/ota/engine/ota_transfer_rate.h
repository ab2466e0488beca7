#pragma once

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

    long long bytesSent() const { return sent; }
    long long bytesTotal() const { return total; }
    // From start to the last update.
    double elapsedSeconds() const;
    // Bytes per second over the window; none before two samples apart in time.
    std::optional<double> bytesPerSecond() const;
    std::optional<double> secondsLeft() const;

    // value of max as a whole percentage, always within 0..100.
    static int percent(double value, double max);
    // "m:ss", or "h:mm:ss" from one hour; negative counts as zero.
    static QString formatDuration(double seconds);

private:
    Clock::time_point started{};
    long long total = 0;
    long long sent = 0;
    std::deque<std::pair<Clock::time_point, long long>> samples;
};
