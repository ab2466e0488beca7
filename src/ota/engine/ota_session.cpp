/*
 * Orders the operator's steps over a device controller and an image holder, both kept by
 * reference, so they must outlive the session. Calls that start work on an open port first ask
 * whether the controller is busy. An upgrade passes through checkUpgrade, which brings the image
 * up to date before it looks for scanned devices.
 */
#include "ota_session.h"

#include "ota_device_control.h"
#include "ota_program.h"

OtaSession::OtaSession(OtaDeviceControl &dev_ctrl_, OtaProgramControl &program_)
    : dev_ctrl(dev_ctrl_), program(program_)
{
}

OtaOpenResult OtaSession::openAndConfigure(const QString &name, const QVariant &baud)
{
    const OtaOpenResult ret = dev_ctrl.openDevice(name, baud);
    // The returned result tells only how the opening went, not the configuration.
    if (ret == OtaOpenResult::Opened)
        dev_ctrl.setRfConfig();
    return ret;
}

bool OtaSession::configure()
{
    if (dev_ctrl.isBusy())
        return false;
    dev_ctrl.setRfConfig();
    return true;
}

bool OtaSession::startScan()
{
    if (dev_ctrl.isBusy())
        return false;
    dev_ctrl.startScanDevice();
    return true;
}

OtaUpgradeCheck OtaSession::checkUpgrade()
{
    // Cleared first, so that a NoImage return does not leave the answer of an earlier check
    // behind.
    reloaded = false;
    if (!program.pg.isLoad())
        return OtaUpgradeCheck::NoImage;
    const OtaReload reload = program.pg.reload();
    reloaded = reload == OtaReload::Reloaded;
    if (reload != OtaReload::Lost)
        return dev_ctrl.checkHaveScanDevice() ? OtaUpgradeCheck::Allowed : OtaUpgradeCheck::NoDevice;
    // The image of a vanished file is not offered again.
    program.pg.clear();
    return OtaUpgradeCheck::ImageGone;
}

OtaUpgradeCheck OtaSession::startUpgrade()
{
    // Tested before checkUpgrade, which could otherwise replace or clear the image while an
    // operation runs.
    if (dev_ctrl.isBusy())
        return OtaUpgradeCheck::Busy;
    const OtaUpgradeCheck check = checkUpgrade();
    if (check == OtaUpgradeCheck::Allowed)
        dev_ctrl.startUpdate();
    return check;
}

bool OtaSession::startCheckedUpgrade()
{
    // The image and devices are not checked again, so the caller must already hold an Allowed from
    // checkUpgrade.
    if (dev_ctrl.isBusy())
        return false;
    dev_ctrl.startUpdate();
    return true;
}

void OtaSession::stop()
{
    if (dev_ctrl.isBusy())
        dev_ctrl.setStop();
}

bool OtaSession::isBusy() const
{
    return dev_ctrl.isBusy();
}

bool OtaSession::isPortOpen() const
{
    return dev_ctrl.isPortOpen();
}

std::vector<std::uint8_t> OtaSession::scannedIds() const
{
    return dev_ctrl.scannedIds();
}

void OtaSession::releaseWhenIdle()
{
    dev_ctrl.releasePort();
}

bool OtaSession::hasScannedDevice() const
{
    return dev_ctrl.checkHaveScanDevice();
}
