/*
 * Takes a device controller through a session on the simulated port, from listing and opening to a
 * scan, a second opening and a radio configuration, waiting on the recording owner for each end.
 */
#include "language_control.h"
#include "language_string_dict.h"
#include "ota_device_control.h"
#include "recording_owner.h"
#include "simulated_dongle_port.h"

#include <gtest/gtest.h>

namespace {

TEST(SimulatedDonglePort, IsListedOpenedAndScannedLikeARealPort)
{
    LanguageControl language;
    language.load(language_string_dict());
    RecordingOwner owner;
    DongleConfig config;
    config.device_ids = {42};
    const auto sim = std::make_shared<SimulatedDonglePort>(config);
    // The empty enumerator keeps system ports out, so the simulated one is at index 0.
    OtaDeviceControl ctrl(owner, owner, language, [] { return QList<SerialPortInfoEntry>{}; });
    ctrl.setVirtualPort(sim);

    EXPECT_EQ(ctrl.findPortList(), QStringList{QStringLiteral("SIM #Simulated OTA dongle")});
    EXPECT_EQ(ctrl.getIndexPortCom(0), QStringLiteral("SIM"));
    ASSERT_EQ(ctrl.openDevice(QStringLiteral("SIM #Simulated OTA dongle"), QVariant(115200)), 1);
    owner.mode = 0;
    owner.timeout = 1.0;
    ctrl.startScanDevice();
    EXPECT_EQ(owner.waitOver(), std::make_pair(2, 0));
    EXPECT_EQ(ctrl.scannedIds(), (std::vector<std::uint8_t>{42}));
    // Opening again while the simulator runs reuses it.
    ASSERT_EQ(ctrl.openDevice(QStringLiteral("SIM #Simulated OTA dongle"), QVariant(115200)), 1);
    ctrl.setRfConfig();
    // Ends are counted from the owner's creation, so the configuration's is the second.
    EXPECT_EQ(owner.waitOver(2), std::make_pair(1, 0));
    EXPECT_EQ(sim->peer().count(0x10), 1);
}

} // namespace
