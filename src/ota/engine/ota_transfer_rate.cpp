/*
 * Estimates the speed and remaining time of a transfer from a sliding window of timed byte counts.
 * take turns progress reports into either a new measurement or one more sample. The rate compares
 * the oldest and newest samples kept, so it follows recent speed, while the elapsed time runs from
 * the start.
 */
#include "ota_transfer_rate.h"

#include <algorithm>
#include <cmath>

namespace {

double secondsBetween(OtaTransferRate::Clock::time_point from, OtaTransferRate::Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

void OtaTransferRate::start(long long total_bytes, Clock::time_point now, long long already_sent)
{
    started = now;
    total = std::max(0LL, total_bytes);
    // Bytes sent before the measurement become its baseline and do not count as speed.
    sent = std::clamp(already_sent, 0LL, total);
    samples.clear();
    samples.emplace_back(now, sent);
    running = true;
}

void OtaTransferRate::update(long long bytes_sent, Clock::time_point now)
{
    sent = std::clamp(bytes_sent, 0LL, total);
    samples.emplace_back(now, sent);
    // Keep one sample older than the window so the window is always spanned.
    while (samples.size() > 2 && secondsBetween(samples[1].first, now) >= WINDOW_S)
        samples.pop_front();
}

void OtaTransferRate::take(const OtaProgress &report, Clock::time_point now)
{
    if (report.stage != OtaStage::Transfer)
        return;
    // A different total or a falling byte count means another transfer has begun, so old samples
    // must not mix with its own.
    if (!running || report.bytes_total != total || report.bytes_sent < sent)
        start(report.bytes_total, now, report.bytes_sent);
    else
        update(report.bytes_sent, now);
}

void OtaTransferRate::reset()
{
    *this = OtaTransferRate();
}

double OtaTransferRate::elapsedSeconds() const
{
    return samples.empty() ? 0.0 : secondsBetween(started, samples.back().first);
}

std::optional<double> OtaTransferRate::bytesPerSecond() const
{
    if (samples.size() < 2)
        return std::nullopt;
    const double span = secondsBetween(samples.front().first, samples.back().first);
    if (span <= 0)
        return std::nullopt;
    // From 1000 bytes at 0 s to 5000 at 2 s the rate is 2000 bytes per second; with a total of
    // 9000, secondsLeft gives 2.
    return static_cast<double>(samples.back().second - samples.front().second) / span;
}

std::optional<double> OtaTransferRate::secondsLeft() const
{
    const auto rate = bytesPerSecond();
    // A stalled transfer has no estimate, which also avoids dividing by zero.
    if (!rate || *rate <= 0)
        return std::nullopt;
    return static_cast<double>(total - sent) / *rate;
}

int OtaTransferRate::percent(double value, double max)
{
    // The negated comparison also catches NaN, which would fail a plain max <= 0 test.
    if (!(max > 0))
        return 100;
    if (!(value > 0))
        return 0;
    // Rounding down keeps 100 for a finished transfer: 999 of 1000 gives 99.
    return static_cast<int>(std::floor(std::min(value, max) * 100.0 / max));
}

QString OtaTransferRate::formatDuration(double seconds)
{
    constexpr double longest = 1e9; // s; keeps the rounding in range
    // Rounding comes before the split, so 59.6 s becomes 1:00 and never 0:60.
    const long long whole = seconds > 0 ? std::llround(std::min(seconds, longest)) : 0;
    const long long h = whole / 3600;
    const long long m = whole / 60 % 60;
    const long long s = whole % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}
