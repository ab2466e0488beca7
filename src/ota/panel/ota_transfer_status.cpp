/*
 * Turns the progress of the transfer stage into a status text and hands it on when it differs from
 * the last one. The mutex guards the rate and the last text, since reports and queries may come
 * from different threads; fieldTextLocked() expects it to be held already.
 */
#include "ota_transfer_status.h"

#include "app_context.h"

OtaTransferStatus::OtaTransferStatus(Show show_) : show(std::move(show_))
{
}

void OtaTransferStatus::startUpgrade()
{
    std::lock_guard<std::mutex> lock(mutex);
    rate.reset();
    last_field.clear();
}

void OtaTransferStatus::startTransfer()
{
    std::lock_guard<std::mutex> lock(mutex);
    rate.reset();
}

void OtaTransferStatus::take(const OtaProgress &report)
{
    if (report.stage != OtaStage::Transfer)
        return;
    QString field;
    {
        std::lock_guard<std::mutex> lock(mutex);
        rate.take(report);
        field = fieldTextLocked();
        if (field == last_field)
            return;
        last_field = field;
    }
    // Called after the lock is released: the mutex is not recursive, so a callback that asked for
    // fieldText() under it would deadlock.
    if (show)
        show(field);
}

QString OtaTransferStatus::fieldText() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return fieldTextLocked();
}

QString OtaTransferStatus::fieldTextLocked() const
{
    const std::optional<double> speed = rate.bytesPerSecond();
    const std::optional<double> left = rate.secondsLeft();
    const QString none = QStringLiteral("–");
    return gol()
        .language.getStr(QStringLiteral("xfer_field"))
        .arg(rate.bytesSent())
        .arg(rate.bytesTotal())
        .arg(speed ? QString::number(*speed / 1024.0, 'f', 1) : none)
        .arg(left ? OtaTransferRate::formatDuration(*left) : none);
}

std::optional<double> OtaTransferStatus::kibPerSecond() const
{
    std::lock_guard<std::mutex> lock(mutex);
    const double transfer_s = rate.isStarted() ? rate.elapsedSeconds() : 0.0;
    // Keeps the division below away from zero. As an average, 51200 bytes in 5 s give 10 KiB/s.
    if (!(transfer_s > 0))
        return std::nullopt;
    return static_cast<double>(rate.bytesSent()) / 1024.0 / transfer_s;
}
