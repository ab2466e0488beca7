#pragma once

#include "ota_events.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <vector>

class OtaDeviceControl;
class OtaProgramControl;

// Whether an upgrade may start, and if not, why.
enum class OtaUpgradeCheck { Allowed, NoImage, ImageGone, NoDevice, Busy };

// The operator's sequences over the device controller, written once for
// every front end: open and configure, check and reload the image before an
// upgrade, stop, and release the port. The front end keeps its own views and
// decides when to call; the session never blocks on an operation.
class OtaSession
{
public:
    OtaSession(OtaDeviceControl &dev_ctrl, OtaProgramControl &program);

    // Opens the port of that display name; an opened port is sent the RF
    // configuration at once.
    OtaOpenResult openAndConfigure(const QString &name, const QVariant &baud);
    // Each returns false, doing nothing, while an operation runs.
    bool configure();
    bool startScan();
    // An image is loaded and still current on disk (a changed file is read
    // again; a vanished one is dropped), and the last scan found a device.
    OtaUpgradeCheck checkUpgrade();
    // The last checkUpgrade found the file changed on disk and read it again.
    bool imageReloaded() const { return reloaded; }
    // checkUpgrade, then the upgrade; Allowed when it started, Busy (nothing
    // checked) while an operation runs.
    OtaUpgradeCheck startUpgrade();
    // The upgrade the last checkUpgrade allowed; false, doing nothing, while
    // an operation runs. For a front end that shows the checked image first.
    bool startCheckedUpgrade();
    // Stops the running operation; its end still arrives as usual.
    void stop();
    // An operation runs; the front end's views wait for its end.
    bool isBusy() const;
    bool isPortOpen() const;
    // The devices of the last scan since the port was opened.
    std::vector<std::uint8_t> scannedIds() const;
    bool hasScannedDevice() const;
    // Closes the port when no operation runs; call again when one ends.
    void releaseWhenIdle();

private:
    OtaDeviceControl &dev_ctrl;
    OtaProgramControl &program;
    bool reloaded = false;
};
