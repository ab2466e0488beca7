#pragma once

#include "attempt_recording.h"
#include "ota_events.h"
#include "serial_port_find.h"

#include <QString>
#include <QUuid>

#include <memory>
#include <mutex>
#include <optional>

class RecordKeeper;

// Records each upgrade the panel starts as an attempt (front end "gui"):
// started on the GUI thread, fed and completed by the engine's events on the
// operation thread. Every write goes to the keeper's writer thread and every
// send to its sender, so neither thread waits for the disk or the network;
// the port's USB identity is asked on the operation thread.
class OtaPanelRecording
{
public:
    explicit OtaPanelRecording(SerialPortFind::Enumerator enumerator);

    // GUI thread: an upgrade with these values starts, the devices the scan
    // found present. Nothing is recorded without a keeper.
    void start(std::shared_ptr<RecordKeeper> keeper, const AttemptSettings &settings,
               const std::vector<std::uint8_t> &devices);
    // GUI thread: the upgrade did not start after all.
    void cancel();

    // Operation thread.
    void deviceFound(const OtaDeviceFound &found);
    void resendPass(const OtaResendPass &pass);
    void stageFinished(const OtaStageEnd &end);
    // The upgrade's end completes the attempt and sends it on.
    void operationFinished(const OtaOperationEnd &end);

    // The last attempt completed, if any.
    std::optional<UpgradeRecord> lastRecord() const;

private:
    const SerialPortFind::Enumerator enumerator;
    mutable std::mutex mutex;
    std::shared_ptr<RecordKeeper> keeper;          // of the running attempt
    std::unique_ptr<AttemptRecording> recording;   // of the running attempt
    std::optional<UpgradeRecord> last;
};
