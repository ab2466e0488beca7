#pragma once

#include "ota_events.h"
#include "ota_transfer_rate.h"

#include <QString>

#include <functional>
#include <mutex>
#include <optional>

// The transfer's bytes, speed and time left for the status bar's field, fed
// by the progress reports on the operation thread; the field is shown again
// only when its text changes (a few times a second, not with every packet).
class OtaTransferStatus
{
public:
    using Show = std::function<void(const QString &field)>;
    explicit OtaTransferStatus(Show show);

    // An upgrade starts: nothing of the last one is kept.
    void startUpgrade();
    // Its transfer starts: the rate counts from the next report.
    void startTransfer();
    void take(const OtaProgress &report);

    QString fieldText() const;
    // Over the transfer so far; none before it sent anything.
    std::optional<double> kibPerSecond() const;

private:
    QString fieldTextLocked() const;

    Show show;
    mutable std::mutex mutex;
    OtaTransferRate rate;
    QString last_field; // last shown
};
