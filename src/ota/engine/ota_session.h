#pragma once

#include <QString>
#include <QVariant>

class OtaDeviceControl;
class OtaProgramControl;

// What opening the dongle's port gave; the values are openDevice's codes.
enum class OtaOpenResult { Opened = 1, CannotOpen = 0, NoSuchPort = -1 };

// Whether an upgrade may start, and if not, why.
enum class OtaUpgradeCheck { Allowed, NoImage, ImageGone, NoDevice };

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
    // checkUpgrade, then the upgrade; Allowed when it started. The caller
    // checks isBusy first, as for every start.
    OtaUpgradeCheck startUpgrade();
    // Stops the running operation; its end still arrives as usual.
    void stop();
    // Closes the port when no operation runs; call again when one ends.
    void releaseWhenIdle();

private:
    OtaDeviceControl &dev_ctrl;
    OtaProgramControl &program;
    bool reloaded = false;
};
