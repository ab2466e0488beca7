/*
 * Runs a Station against simulated dongles on pseudo-terminals and compares what it reports with
 * what the dongles received. A typical test adds dongles, sets faults or unit schedules on their
 * peers, builds the slot list from the terminal paths, loads the image, starts the station and
 * lets the Qt event loop run until finished delivers the result. The dongles must be running
 * before the slot list is made, because their paths become the slots' ports. Later tests let ports
 * appear or change during a run, start and stop single slots, and read the records file back.
 */
#include "station.h"

#include "pty_dongle_runner.h"
#include "sqlite_record_store.h"
#include "station_port_watch.h"
#include "unit_schedule.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <unistd.h>

namespace {

// The peers count what they receive by these command codes, which gives the tests the dongle's
// side of an upgrade as well as the station's own report.
constexpr std::uint8_t CMD_FW_INFO = 0x11;
constexpr std::uint8_t CMD_SCAN = 0x12;
constexpr std::uint8_t CMD_TRAN = 0x13;
constexpr std::uint8_t CMD_RETRAN = 0x15;
constexpr std::uint8_t CMD_OVER = 0x17;
constexpr int IMAGE_BYTES = 8 * 1024;
constexpr int PACKET_BYTES = 128;
// 8192 bytes in packets of 128 give 64 packets with no partial last one. A transfer stopped early
// must have sent fewer than this.
constexpr int PACKETS = IMAGE_BYTES / PACKET_BYTES;
// An upper bound, not a delay: the waits return as soon as their condition holds. Code that takes
// seconds gets it divided by 1000.
constexpr int WAIT_MS = 60000; // generous: the machine may be loaded

// A small image, stations with short pauses and scan windows, and dongles
// served on pseudo-terminals.
class StationTest : public testing::Test
{
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so the tests can rely on the image
    // file being there.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        image_path = dir.filePath(QStringLiteral("fw.bin"));
        // The file is flushed and closed when this object goes out of scope at the end of SetUp,
        // which is before any test lets the station load the image.
        QFile file(image_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray bytes(IMAGE_BYTES, '\0');
        // The values run from 0 to 250 and repeat after 251 bytes, out of step with the 128-byte
        // packets, so no two of the 64 packets are alike: packet 0 begins with 0, packet 1 with
        // 128 * 7 % 251 = 143.
        for (int i = 0; i < IMAGE_BYTES; ++i)
            bytes[i] = static_cast<char>(i * 7 % 251);
        file.write(bytes);
    }

    // The returned reference stays valid when more dongles are added, since a growing vector moves
    // the unique_ptrs and not the runners. The start is checked with EXPECT because ASSERT needs a
    // function that returns void.
    PtyDongleRunner &addDongle(DongleConfig config = {})
    {
        runners.push_back(std::make_unique<PtyDongleRunner>(std::make_shared<DonglePeer>(config)));
        EXPECT_TRUE(runners.back()->start());
        return *runners.back();
    }

    // Returns a fresh copy on each call, so a test can switch on continuous mode, a unit total or
    // a records file without touching another station's settings.
    StationConfig config() const
    {
        StationConfig c;
        c.image_path = image_path;
        c.transfer.tran_size = PACKET_BYTES;
        c.transfer.pack_wait = 16;
        c.transfer.once_wait_ms = 1;
        c.transfer.scan_timeout = 0.1;
        c.removal_windows = 2;
        c.reopen_interval_s = 0.05;
        return c;
    }

    // Keeps the order of the runners, and the tests rely on it when they set slot_results[i]
    // against runners[i]. A dongle added after this call is not in the list.
    std::vector<StationSlotConfig> slotsForRunners() const
    {
        std::vector<StationSlotConfig> slot_configs;
        for (const auto &r : runners) {
            // Made in place: GCC 12 takes the copy of a fresh optional for a
            // read of uninitialised memory (-Wmaybe-uninitialized).
            slot_configs.emplace_back();
            slot_configs.back().port = QString::fromStdString(r->slavePath());
        }
        return slot_configs;
    }

    // Runs the station to its end; the final result.
    static StationResult runToEnd(Station &station)
    {
        // The spy must exist before start(), because it records only what is emitted after its
        // construction.
        QSignalSpy finished(&station, &Station::finished);
        EXPECT_TRUE(station.loadImage());
        EXPECT_TRUE(station.start());
        // wait() looks for a further emission, so a run that had already ended inside start()
        // would make it time out. The count is therefore checked first.
        EXPECT_TRUE(finished.count() > 0 || finished.wait(WAIT_MS));
        EXPECT_EQ(finished.count(), 1);
        // After a timeout there is no emission to read; a default result is returned, and the
        // failed expectation above has already marked the test.
        return finished.isEmpty() ? StationResult{} : finished.first().first().value<StationResult>();
    }

    QTemporaryDir dir;
    QString image_path;
    std::vector<std::unique_ptr<PtyDongleRunner>> runners;
};

// Keeps the order of the outcomes, so callers can check the sequence of upgrades and not just the
// set. An outcome that did not succeed, or that has no device ID, is left out.
std::vector<int> upgradedIds(const StationSlotResult &slot)
{
    std::vector<int> ids;
    for (const StationUnitOutcome &o : slot.outcomes) {
        if (o.result == OtaResult::Success && o.device_id)
            ids.push_back(*o.device_id);
    }
    return ids;
}

// Four slots with different fates share one run, to show that one slot's trouble does not spread.
// The totals of 2 passed and 2 failed are slots 0 and 3 against slots 1 and 2.
TEST_F(StationTest, SlotsFinishTheirUnitsWhileOneFailsAndOneLosesItsDongle)
{
    PtyDongleRunner &resends = addDongle();
    // One drop of packet 3 and two of packet 7 are repaired by resending, and the unit still
    // passes. The four drops of packet 5 on the next dongle are more than the resends can make
    // good.
    resends.peer().dropPacket(3, 1);
    resends.peer().dropPacket(7, 2);
    PtyDongleRunner &fails = addDongle();
    fails.peer().dropPacket(5, 4); // still missing after the third pass
    PtyDongleRunner &vanishes = addDongle();
    // The delay stretches this transfer, so that the test can hang up long before the 64th packet.
    vanishes.peer().addRule({CMD_TRAN, 0, FaultKind::Delay, 0.02, {}});
    PtyDongleRunner &clean = addDongle();

    Station station(config(), slotsForRunners());
    QSignalSpy finished(&station, &Station::finished);
    ASSERT_TRUE(station.loadImage());
    ASSERT_TRUE(station.start());
    // The hang-up has to fall inside the transfer. With three packets received the upgrade has
    // begun, so the loss must show up as a failed unit with an outcome of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return vanishes.peer().count(CMD_TRAN) >= 3; }, WAIT_MS));
    vanishes.hangUp();
    ASSERT_TRUE(finished.wait(WAIT_MS));
    const StationResult result = finished.first().first().value<StationResult>();

    ASSERT_EQ(result.slot_results.size(), 4u);
    const StationSlotResult &r_resends = result.slot_results[0];
    const StationSlotResult &r_fails = result.slot_results[1];
    const StationSlotResult &r_lost = result.slot_results[2];
    const StationSlotResult &r_clean = result.slot_results[3];
    EXPECT_EQ(r_resends.passed, 1);
    EXPECT_GT(resends.peer().count(CMD_RETRAN), 0) << "the dropped packets were resent";
    EXPECT_EQ(r_clean.passed, 1);
    EXPECT_EQ(clean.peer().count(CMD_OVER), 1);

    // Packets that stay missing fail the unit without the end command being sent. The link itself
    // held, so this failure must not raise lost_count.
    EXPECT_EQ(r_fails.failed, 1);
    ASSERT_EQ(r_fails.outcomes.size(), 1u);
    EXPECT_EQ(r_fails.outcomes[0].reason, OtaReason::MissingPackets);
    EXPECT_EQ(r_fails.lost_count, 0);
    EXPECT_EQ(fails.peer().count(CMD_OVER), 0);

    // A link lost in mid-upgrade shows in two places: as a failed unit with the reason LinkLost,
    // and in lost_count. The terminal is not brought back, so the slot is still lost when the run
    // ends.
    EXPECT_EQ(r_lost.failed, 1);
    ASSERT_EQ(r_lost.outcomes.size(), 1u);
    EXPECT_EQ(r_lost.outcomes[0].reason, OtaReason::LinkLost);
    EXPECT_EQ(r_lost.lost_count, 1);
    EXPECT_TRUE(r_lost.lost_at_end);
    EXPECT_FALSE(r_fails.lost_at_end);

    EXPECT_EQ(result.passed, 2);
    EXPECT_EQ(result.failed, 2);
    EXPECT_FALSE(result.stopped);
    EXPECT_GT(result.units_per_hour, 0);
}

TEST_F(StationTest, StopDuringTheTransferStopsEveryDongleBeforeTheEnd)
{
    for (int i = 0; i < 3; ++i)
        addDongle().peer().addRule({CMD_TRAN, 0, FaultKind::Delay, 0.02, {}});
    Station station(config(), slotsForRunners());
    QSignalSpy finished(&station, &Station::finished);
    ASSERT_TRUE(station.loadImage());
    ASSERT_TRUE(station.start());
    // Each dongle must have received two packets before the stop, so that every slot has an
    // upgrade under way to report as Stopped.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(runners.begin(), runners.end(),
                               [](const auto &r) { return r->peer().count(CMD_TRAN) >= 2; });
        },
        WAIT_MS));
    station.stop();
    // This waits for an emission that comes after stop() has returned; one made inside stop()
    // would not be seen here.
    ASSERT_TRUE(finished.wait(WAIT_MS));
    const StationResult result = finished.first().first().value<StationResult>();

    EXPECT_TRUE(result.stopped);
    // A stopped unit counts as neither passed nor failed. It appears in the slot's outcomes and
    // nowhere in these totals.
    EXPECT_EQ(result.passed, 0);
    EXPECT_EQ(result.failed, 0);
    for (std::size_t i = 0; i < runners.size(); ++i) {
        const StationSlotResult &slot = result.slot_results[i];
        ASSERT_EQ(slot.outcomes.size(), 1u) << "slot " << i;
        EXPECT_EQ(slot.outcomes[0].result, OtaResult::Stopped) << "slot " << i;
        const int sent = runners[i]->peer().count(CMD_TRAN);
        EXPECT_LT(sent, PACKETS) << "slot " << i << " stopped before its last packet";
        EXPECT_EQ(runners[i]->peer().count(CMD_OVER), 0) << "slot " << i;
        // The slot's worker has ended: nothing more reaches its dongle.
        EXPECT_EQ(runners[i]->peer().count(CMD_TRAN), sent);
    }
}

// The inner lists of schedules map to slots by position, and units is a total over all slots: {11,
// 12, 13} and {21, 22} need 3 + 2 = 5 for the station to end by itself.
struct ContinuousCase
{
    const char *name;
    std::vector<SimBytes> schedules; // per slot
    int units;                       // for the station; 0: until stopped
};

// Joins the shared fixture with a parameter. It is a class of its own because GoogleTest does not
// allow TEST_F and TEST_P in one suite.
class StationContinuous : public StationTest, public testing::WithParamInterface<ContinuousCase>
{
};

TEST_P(StationContinuous, EveryUnitIsUpgradedOnceWhilePresent)
{
    const ContinuousCase &c = GetParam();
    // Grows in step with runners, so schedules[i] drives the dongle of slot i.
    std::vector<std::unique_ptr<UnitSchedule>> schedules;
    int total = 0;
    for (const SimBytes &ids : c.schedules) {
        PtyDongleRunner &r = addDongle();
        UnitScheduleConfig timing;
        timing.ids = ids;
        timing.stay_s = 0.4; // several scan windows: the slot sees the unit still there
        timing.gap_s = 0.05;
        // The schedule works on the same peer that the runner serves on the terminal, hence the
        // shared pointer. A second peer would change units that the station never sees.
        schedules.push_back(std::make_unique<UnitSchedule>(r.sharedPeer(), timing));
        total += int(ids.size());
    }
    StationConfig cfg = config();
    cfg.continuous = true;
    cfg.units = c.units;
    Station station(cfg, slotsForRunners());
    // Started after the slots are set up and just before the station, so that little of the first
    // unit's 0.4 s stay passes before scanning begins.
    for (auto &s : schedules)
        s->start();
    QSignalSpy finished(&station, &Station::finished);
    ASSERT_TRUE(station.loadImage());
    ASSERT_TRUE(station.start());
    // Without a total the station has no end of its own. The test lets the schedules run out
    // first, so that stop() cuts no upgrade short and all units can still be expected to pass.
    if (c.units == 0) {
        for (auto &s : schedules)
            ASSERT_TRUE(s->waitFinished(WAIT_MS / 1000.0));
        station.stop();
    }
    ASSERT_TRUE(finished.wait(WAIT_MS));
    const StationResult result = finished.first().first().value<StationResult>();

    EXPECT_EQ(result.passed, total);
    EXPECT_EQ(result.failed, 0);
    for (std::size_t i = 0; i < schedules.size(); ++i) {
        // One start and one end per visit shows that a unit which keeps answering after its
        // upgrade is not flashed again.
        for (const UnitVisit &v : schedules[i]->visits()) {
            EXPECT_EQ(v.upgrades_started, 1) << "unit " << int(v.id);
            EXPECT_EQ(v.upgrades_ended, 1) << "unit " << int(v.id);
        }
        const std::vector<int> ids = upgradedIds(result.slot_results[i]);
        // The vectors are compared in order, so this checks the sequence of units as well as that
        // none is missing or repeated.
        EXPECT_EQ(ids, std::vector<int>(c.schedules[i].begin(), c.schedules[i].end())) << "slot " << i;
    }
    for (auto &s : schedules)
        s->stop();
}

// The first two cases use the same units and differ in how the run ends: at the total of 5, or by
// stop(). The last argument turns the case's name into the test's name, so names must be unique
// and hold letters, digits or underscores only.
INSTANTIATE_TEST_SUITE_P(
    Schedules, StationContinuous,
    testing::Values(ContinuousCase{"ThreeAndTwoUnitsWithATotal", {{11, 12, 13}, {21, 22}}, 5},
                    ContinuousCase{"ThreeAndTwoUnitsUntilStopped", {{11, 12, 13}, {21, 22}}, 0},
                    ContinuousCase{"OneSlotFourUnits", {{31, 32, 33, 34}}, 4}),
    [](const testing::TestParamInfo<ContinuousCase> &info) { return std::string(info.param.name); });

// device is the ID asked for, or none to accept whichever answers. refuse_several makes the slot
// turn away the whole station when more than one device answers.
struct ChoiceCase
{
    const char *name;
    SimBytes answering;     // device IDs answering in turn
    std::optional<int> device;
    bool refuse_several;
    std::optional<int> upgraded; // none: refused, nothing flashed
};

class StationChoice : public StationTest, public testing::WithParamInterface<ChoiceCase>
{
};

TEST_P(StationChoice, OnlyTheChosenDeviceIsUpgraded)
{
    const ChoiceCase &c = GetParam();
    DongleConfig dongle;
    dongle.device_ids = c.answering;
    PtyDongleRunner &r = addDongle(dongle);
    StationConfig cfg = config();
    cfg.device = c.device;
    cfg.refuse_several = c.refuse_several;
    Station station(cfg, slotsForRunners());
    const StationResult result = runToEnd(station);
    ASSERT_EQ(result.slot_results.size(), 1u);
    const StationSlotResult &slot = result.slot_results[0];
    // A refusal is counted in refused and leaves no outcome, since no upgrade was begun. An
    // accepted device gets exactly one image announcement and one end command.
    if (c.upgraded) {
        EXPECT_EQ(slot.refused, 0);
        EXPECT_EQ(upgradedIds(slot), std::vector<int>{*c.upgraded});
        EXPECT_EQ(r.peer().count(CMD_FW_INFO), 1);
        EXPECT_EQ(r.peer().count(CMD_OVER), 1);
    } else {
        EXPECT_EQ(slot.refused, 1);
        EXPECT_TRUE(slot.outcomes.empty());
        EXPECT_EQ(r.peer().count(CMD_FW_INFO), 0) << "a refused station announces no image";
    }
}

// Refusal outranks the choice: with 1, 2 and 3 answering and device 2 chosen, the slot upgrades 2
// if several are allowed and nothing if they are refused. With no device chosen and several
// allowed, 5 is taken from {5, 6} because it answers first.
INSTANTIATE_TEST_SUITE_P(
    Devices, StationChoice,
    testing::Values(ChoiceCase{"ChosenAmongThree", {1, 2, 3}, 2, false, 2},
                    ChoiceCase{"ChosenAnsweringLast", {1, 2, 3}, 3, false, 3},
                    ChoiceCase{"SeveralAnsweringAreRefused", {1, 2, 3}, std::nullopt, true, std::nullopt},
                    ChoiceCase{"ChosenAmongSeveralIsRefused", {1, 2, 3}, 2, true, std::nullopt},
                    ChoiceCase{"OneAnsweringIsUpgraded", {4}, std::nullopt, true, 4},
                    ChoiceCase{"SeveralAllowedTakesTheFirst", {5, 6}, std::nullopt, false, 5}),
    [](const testing::TestParamInfo<ChoiceCase> &info) { return std::string(info.param.name); });

TEST_F(StationTest, AChosenDeviceThatNeverAnswersIsNeverReplacedByAnother)
{
    DongleConfig dongle;
    dongle.device_ids = {1, 2, 3};
    PtyDongleRunner &r = addDongle(dongle);
    StationConfig cfg = config();
    cfg.device = 9;
    // Several answers are allowed here, so a refusal cannot be what keeps the slot from upgrading;
    // only the missing device 9 can.
    cfg.refuse_several = false;
    Station station(cfg, slotsForRunners());
    QSignalSpy finished(&station, &Station::finished);
    ASSERT_TRUE(station.loadImage());
    ASSERT_TRUE(station.start());
    // Twelve scan commands give the slot repeated chances to settle for device 1, 2 or 3. The test
    // then ends the search itself with stop().
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.peer().count(CMD_SCAN) >= 12; }, WAIT_MS));
    station.stop();
    ASSERT_TRUE(finished.wait(WAIT_MS));
    EXPECT_EQ(r.peer().count(CMD_FW_INFO), 0);
    const StationResult result = finished.first().first().value<StationResult>();
    EXPECT_TRUE(result.slot_results[0].outcomes.empty());
    EXPECT_TRUE(result.stopped);
}

TEST_F(StationTest, ADongleThatVanishesAndReturnsIsReopenedByItsSerialNumber)
{
    // The system's port list as a USB serial adapter shows it: the serial
    // number stays, the device name is new after a re-plug.
    std::mutex ports_mutex;
    // Empty while the dongle is unplugged; the enumerator then leaves it out of the list. The
    // mutex lets the list be read on another thread while the test changes the name.
    QString current_port;
    const auto plugIn = [&](const std::string &path) {
        std::lock_guard<std::mutex> lock(ports_mutex);
        current_port = QString::fromStdString(path);
    };
    const auto unplug = [&] {
        std::lock_guard<std::mutex> lock(ports_mutex);
        current_port.clear();
    };
    PtyDongleRunner &first = addDongle();
    plugIn(first.slavePath());
    UnitScheduleConfig timing;
    timing.ids = {41, 42};
    timing.stay_s = 0.3;
    timing.gap_s = 0.05;
    UnitSchedule schedule(first.sharedPeer(), timing);
    schedule.start();

    StationConfig cfg = config();
    cfg.continuous = true;
    cfg.units = 2;
    // The lambda captures the mutex and the port name by reference. Both are declared before the
    // station, so they outlive it.
    cfg.enumerator = [&] {
        std::lock_guard<std::mutex> lock(ports_mutex);
        // The board's own port is listed at all times, so the slot has to pick the dongle out and
        // cannot just take the first entry.
        QList<SerialPortInfoEntry> ports{{QStringLiteral("/dev/ttyS4"), QStringLiteral("ttyS4"), QStringLiteral("board")}};
        if (!current_port.isEmpty()) {
            SerialPortInfoEntry dongle{current_port, QFileInfo(current_port).fileName(), QStringLiteral("OTA dongle")};
            dongle.serial_number = QStringLiteral("VST-0042");
            ports.append(dongle);
        }
        return ports;
    };
    StationSlotConfig slot;
    // Nothing in this test creates this path, so the slot can reach the dongle only by finding its
    // serial number in the port list, for the first opening as well as for the reopening.
    slot.port = QStringLiteral("/dev/serial/by-id/usb-Vestrel_OTA_VST-0042-if00-port0");
    slot.serial_number = QStringLiteral("VST-0042");
    Station station(cfg, {slot});
    QSignalSpy events(&station, &Station::event);
    QSignalSpy finished(&station, &Station::finished);
    ASSERT_TRUE(station.loadImage());
    ASSERT_TRUE(station.start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.result().passed == 1; }, WAIT_MS));
    // The port leaves the list before the line goes dead. In the other order, a reopen attempt
    // could still find the old terminal's name.
    unplug();
    first.hangUp();
    // The loss must be noticed before the dongle returns; otherwise the Lost event expected below
    // might not come first, or at all.
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.result().slot_results[0].lost_count == 1; }, WAIT_MS));

    // The same dongle comes back on a new terminal behind the same name.
    auto back = std::make_unique<PtyDongleRunner>(first.sharedPeer());
    // The new runner serves the first one's peer, so the unit schedule carries on and unit 42 can
    // still arrive, now behind another terminal name.
    ASSERT_TRUE(back->start());
    plugIn(back->slavePath());
    ASSERT_TRUE(finished.wait(WAIT_MS));
    const StationResult result = finished.first().first().value<StationResult>();

    EXPECT_EQ(result.passed, 2);
    // The loss falls after unit 41 has passed, so it raises lost_count without costing a unit, and
    // the reopened slot does not count as lost at the end.
    EXPECT_EQ(result.slot_results[0].lost_count, 1);
    EXPECT_FALSE(result.slot_results[0].lost_at_end);
    EXPECT_EQ(upgradedIds(result.slot_results[0]), (std::vector<int>{41, 42}));
    std::vector<StationEvent::Kind> kinds;
    // Other kinds of event are skipped, which leaves the exact sequence to check: one loss, then
    // one reopening.
    for (const QList<QVariant> &e : events) {
        const auto kind = e.first().value<StationEvent>().kind;
        if (kind == StationEvent::Kind::Lost || kind == StationEvent::Kind::Reopened)
            kinds.push_back(kind);
    }
    EXPECT_EQ(kinds, (std::vector<StationEvent::Kind>{StationEvent::Kind::Lost, StationEvent::Kind::Reopened}));
    schedule.stop();
    back->stop();
}

// The system's ports as a USB hub shows them while dongles are plugged in,
// for a station watching one identity.
class PluggedPorts
{
public:
    // identity() spells these two numbers as lowercase hexadecimal text, so a change here has to
    // be made there too.
    static constexpr quint16 VID = 0x1209;
    static constexpr quint16 PID = 0x7A01;

    // Can be called during a run: the entry is built first and then appended under the lock that
    // the enumerator also takes.
    void plug(const QString &device, const QString &serial, quint16 pid = PID)
    {
        SerialPortInfoEntry e{device, QFileInfo(device).fileName(), QStringLiteral("OTA dongle")};
        e.vendor_id = VID;
        e.product_id = pid;
        e.serial_number = serial;
        std::lock_guard<std::mutex> lock(mutex);
        ports.append(e);
    }
    SerialPortFind::Enumerator enumerator()
    {
        // The function holds a pointer to this object, which must therefore outlive every station
        // and watch that uses it. Callers get a copy of the list, made under the lock.
        return [this] {
            std::lock_guard<std::mutex> lock(mutex);
            return ports;
        };
    }
    static QString identity() { return QStringLiteral("1209:7a01"); }

private:
    std::mutex mutex;
    QList<SerialPortInfoEntry> ports;
};

TEST_F(StationTest, ADonglePluggedInWhileTheStationRunsJoinsAsANewSlotWithThePlansNextFrequency)
{
    // Declared before the station and the watch, so it is destroyed after both of them.
    PluggedPorts hub;
    PtyDongleRunner &first = addDongle();
    hub.plug(QString::fromStdString(first.slavePath()), QStringLiteral("VST-1"));
    // The vendor is the same and only the product number differs, so this port is kept out only if
    // the whole identity is compared.
    hub.plug(QStringLiteral("/dev/ttyS9"), QStringLiteral("OTHER"), 0x0001); // another identity: never a slot

    StationConfig cfg = config();
    cfg.continuous = true;
    cfg.units = 2;
    cfg.enumerator = hub.enumerator();
    // Slots take frequencies by position: the first dongle gets 2402, and the one that joins later
    // must get the next entry, 2426.
    const std::vector<int> plan{2402, 2426, 2480};
    // The first pair of parentheses fetches the enumerator and the second calls it, giving one
    // snapshot of the ports to build the starting slots from.
    Station station(cfg, StationPortWatch::slotsMatching(PluggedPorts::identity(), plan, hub.enumerator()()));
    ASSERT_EQ(station.slotCount(), 1);
    // The interval of 20 ms lets a newly plugged dongle be noticed quickly. The watch works on the
    // station by reference, so it is declared after it and goes first.
    StationPortWatch watch(station, PluggedPorts::identity(), plan, hub.enumerator(), std::chrono::milliseconds(20));
    QSignalSpy events(&station, &Station::event);
    QSignalSpy finished(&station, &Station::finished);
    ASSERT_TRUE(station.loadImage());
    ASSERT_TRUE(station.start());
    watch.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.result().passed == 1; }, WAIT_MS));
    EXPECT_EQ(station.slotCount(), 1) << "a present dongle of its slot never joins again";

    // Added only after the first unit has passed. The total of 2 then needs one unit from the new
    // slot, so the run cannot end before it has joined and upgraded.
    PtyDongleRunner &second = addDongle();
    hub.plug(QString::fromStdString(second.slavePath()), QStringLiteral("VST-2"));
    ASSERT_TRUE(finished.wait(WAIT_MS));
    const StationResult result = finished.first().first().value<StationResult>();

    ASSERT_EQ(result.slot_results.size(), 2u);
    EXPECT_EQ(result.passed, 2);
    EXPECT_FALSE(result.slot_results[0].joined);
    EXPECT_TRUE(result.slot_results[1].joined);
    EXPECT_EQ(result.slot_results[1].port, QString::fromStdString(second.slavePath()));
    EXPECT_EQ(result.slot_results[1].passed, 1);
    EXPECT_EQ(second.peer().count(CMD_OVER), 1);
    EXPECT_EQ(station.slotConfigs()[1].serial_number, QStringLiteral("VST-2"));
    EXPECT_EQ(station.slotConfigs()[1].freq_mhz, 2426);
    EXPECT_FALSE(watch.isWatching()) << "the watch ends with the run";
    // The new slot's first event says it joined; no other slot joins.
    std::vector<StationEvent> of_new;
    // Counted over all slots, while of_new keeps only slot 1. Together they show that the one join
    // belongs to the new slot and comes before its other events.
    int joined = 0;
    for (const QList<QVariant> &e : events) {
        const StationEvent ev = e.first().value<StationEvent>();
        joined += ev.kind == StationEvent::Kind::Joined ? 1 : 0;
        if (ev.slot == 1)
            of_new.push_back(ev);
    }
    EXPECT_EQ(joined, 1);
    ASSERT_FALSE(of_new.empty());
    EXPECT_EQ(of_new.front().kind, StationEvent::Kind::Joined);
    EXPECT_EQ(of_new.front().port, QString::fromStdString(second.slavePath()));
}

// The station is built with no slots, so addSlot() returns index 0. joined marks slots added
// during a run; this one came before the start, so neither the flag nor a Joined event may appear.
TEST_F(StationTest, ASlotAddedBeforeTheStartIsAnOrdinarySlot)
{
    addDongle();
    Station station(config(), {});
    StationSlotConfig slot;
    slot.port = QString::fromStdString(runners[0]->slavePath());
    EXPECT_EQ(station.addSlot(slot), 0);
    QSignalSpy events(&station, &Station::event);
    const StationResult result = runToEnd(station);
    ASSERT_EQ(result.slot_results.size(), 1u);
    EXPECT_EQ(result.passed, 1);
    EXPECT_FALSE(result.slot_results[0].joined);
    for (const QList<QVariant> &e : events)
        EXPECT_NE(e.first().value<StationEvent>().kind, StationEvent::Kind::Joined);
}

// Which listed port is the dongle of an existing slot (it is reopened
// there, never a new slot) and which is new.
struct BelongsCase
{
    const char *name;
    const char *slot_port;
    const char *slot_serial;
    const char *device;
    const char *by_id;
    const char *serial;
    bool belongs;
};

class StationPortWatchBelongs : public testing::TestWithParam<BelongsCase>
{
};

TEST_P(StationPortWatchBelongs, TellsAComebackFromANewDongle)
{
    const BelongsCase &c = GetParam();
    StationSlotConfig slot;
    slot.port = QString::fromUtf8(c.slot_port);
    slot.serial_number = QString::fromUtf8(c.slot_serial);
    SerialPortInfoEntry port{QString::fromUtf8(c.device), QFileInfo(QString::fromUtf8(c.device)).fileName(),
                             QStringLiteral("dongle")};
    port.by_id = QString::fromUtf8(c.by_id);
    port.serial_number = QString::fromUtf8(c.serial);
    EXPECT_EQ(StationPortWatch::belongsToSlot(port, {slot}), c.belongs);
}

// A known serial number outweighs the path in both directions: VST-1 on a new path still belongs
// to its slot, while VST-2 on the slot's own /dev/ttyUSB0 is a different dongle.
INSTANTIATE_TEST_SUITE_P(
    Table, StationPortWatchBelongs,
    testing::Values(
        BelongsCase{"SameSerialOnANewPath", "/dev/serial/by-id/usb-V_VST-1", "VST-1", "/dev/ttyUSB5", "", "VST-1", true},
        BelongsCase{"SameByIdPathWithoutSerial", "/dev/serial/by-id/usb-V-port0", "", "/dev/ttyUSB2",
                    "/dev/serial/by-id/usb-V-port0", "", true},
        BelongsCase{"SameDeviceName", "/dev/ttyUSB0", "", "/dev/ttyUSB0", "", "VST-9", true},
        BelongsCase{"AnotherSerialOnTheSamePath", "/dev/ttyUSB0", "VST-1", "/dev/ttyUSB0", "", "VST-2", false},
        BelongsCase{"ANewPathAndSerial", "/dev/ttyUSB0", "VST-1", "/dev/ttyUSB1", "", "VST-2", false},
        BelongsCase{"ANewPathWithoutSerial", "/dev/ttyUSB0", "", "/dev/ttyUSB1", "", "", false}),
    [](const testing::TestParamInfo<BelongsCase> &info) { return std::string(info.param.name); });

TEST_F(StationTest, EveryEventNamesItsSlotAndPort)
{
    addDongle();
    addDongle();
    Station station(config(), slotsForRunners());
    QSignalSpy events(&station, &Station::event);
    const StationResult result = runToEnd(station);
    EXPECT_EQ(result.passed, 2);
    // Collecting the names in a set per slot shows a wrong one at once: a slot whose events always
    // carry the same port ends up with a single entry.
    std::map<int, std::set<QString>> ports;
    std::map<int, int> last_percent;
    for (const QList<QVariant> &e : events) {
        const StationEvent ev = e.first().value<StationEvent>();
        ports[ev.slot].insert(ev.port);
        if (ev.kind == StationEvent::Kind::Progress) {
            // A slot's first lookup yields 0, so its first progress must be above 0 and each later
            // one above the last. A repeated 100 would fail as well.
            EXPECT_GT(ev.percent, last_percent[ev.slot]) << "progress only moves forward, in steps";
            last_percent[ev.slot] = ev.percent;
        }
    }
    ASSERT_EQ(ports.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ports[i], std::set<QString>{QString::fromStdString(runners[std::size_t(i)]->slavePath())});
        EXPECT_EQ(last_percent[i], 100);
    }
}

// The simulator program: N dongles, one path per line, and unit schedules.
TEST_F(StationTest, TheSimulatorServesSeveralDonglesWithTheirSchedules)
{
    QProcess sim;
    // The simulator numbers its dongles from 1 and the slots count from 0, so schedule 1=51,52 is
    // expected in slot 0. The schedules hold 2 + 1 + 1 = 4 units, which is the station's total.
    sim.start(QStringLiteral(VESTREL_DONGLE_SIM_PATH),
              {"--dongles", "3", "--schedule", "1=51,52", "--schedule", "2=54", "--schedule", "3=53", "--stay-ms", "400", "--gap-ms",
               "50"});
    ASSERT_TRUE(sim.waitForStarted(10000));
    QStringList paths;
    // Output may arrive in pieces or several lines at once. The inner loop takes complete lines
    // only, and a partial one stays buffered until the next read. If nothing comes for 10 s, the
    // loop ends and the size check fails.
    while (paths.size() < 3 && sim.waitForReadyRead(10000)) {
        while (sim.canReadLine())
            paths << QString::fromUtf8(sim.readLine()).trimmed();
    }
    ASSERT_EQ(paths.size(), 3);
    // Turning the list into a set drops duplicates, so a size of 3 proves that the paths differ.
    EXPECT_EQ(QSet<QString>(paths.begin(), paths.end()).size(), 3);

    StationConfig cfg = config();
    cfg.continuous = true;
    cfg.units = 4;
    std::vector<StationSlotConfig> slot_configs;
    for (const QString &p : paths) {
        StationSlotConfig s;
        s.port = p;
        slot_configs.push_back(s);
    }
    Station station(cfg, slot_configs);
    const StationResult result = runToEnd(station);
    // The simulator may end only after the run, since it serves the terminals the slots use. An
    // exit code of 0 requires it to leave in an orderly way when asked to terminate.
    sim.terminate();
    EXPECT_TRUE(sim.waitForFinished(10000));
    EXPECT_EQ(sim.exitCode(), 0);

    EXPECT_EQ(result.passed, 4);
    EXPECT_EQ(upgradedIds(result.slot_results[0]), (std::vector<int>{51, 52}));
    EXPECT_EQ(upgradedIds(result.slot_results[1]), std::vector<int>{54});
    EXPECT_EQ(upgradedIds(result.slot_results[2]), std::vector<int>{53});
}

} // namespace

// The delays keep slot 0 in its transfer while slot 1 is started and stopped beside it. Slot 2 is
// never started, yet it still has an entry in the result.
TEST_F(StationTest, OneSlotStartsAloneAndAnotherJoinsAndStopsWhileItRuns)
{
    for (int i = 0; i < 3; ++i)
        addDongle().peer().addRule({CMD_TRAN, 0, FaultKind::Delay, 0.02, {}});
    Station station(config(), slotsForRunners());
    QSignalSpy finished(&station, &Station::finished);
    ASSERT_TRUE(station.loadImage());
    // Three dongles give the indexes 0 to 2, so 3 is the first one out of range. It is refused, as
    // is a slot that is already running.
    EXPECT_FALSE(station.startSlot(3)) << "no such slot";
    ASSERT_TRUE(station.startSlot(0));
    EXPECT_TRUE(station.isSlotRunning(0));
    EXPECT_FALSE(station.isSlotRunning(1));
    EXPECT_FALSE(station.startSlot(0)) << "it runs already";
    ASSERT_TRUE(QTest::qWaitFor([&] { return runners[0]->peer().count(CMD_TRAN) >= 2; }, WAIT_MS));
    ASSERT_TRUE(station.startSlot(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return runners[1]->peer().count(CMD_TRAN) >= 2; }, WAIT_MS));
    station.stopSlot(1);
    // stopSlot() only asks for the stop; the slot may run on for a moment, so the test waits for
    // it to end before looking at the rest.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !station.isSlotRunning(1); }, WAIT_MS));
    EXPECT_TRUE(finished.isEmpty()) << "slot 0 still runs";
    ASSERT_TRUE(finished.count() > 0 || finished.wait(WAIT_MS));
    const StationResult result = finished.first().first().value<StationResult>();

    // stopped speaks for the station as a whole. A slot stopped alone shows it in its own outcome
    // instead.
    EXPECT_FALSE(result.stopped) << "only one slot was stopped";
    EXPECT_EQ(result.slot_results[0].passed, 1);
    EXPECT_EQ(runners[0]->peer().count(CMD_OVER), 1);
    ASSERT_EQ(result.slot_results[1].outcomes.size(), 1u);
    EXPECT_EQ(result.slot_results[1].outcomes[0].result, OtaResult::Stopped);
    EXPECT_EQ(runners[1]->peer().count(CMD_OVER), 0);
    EXPECT_TRUE(result.slot_results[2].outcomes.empty());
    EXPECT_EQ(runners[2]->peer().count(CMD_SCAN), 0) << "a slot never started never reaches its dongle";
}

TEST_F(StationTest, ASlotStartedAgainWhileAnotherRunsAddsItsUnitsToItsTally)
{
    addDongle();
    addDongle().peer().addRule({CMD_TRAN, 0, FaultKind::Delay, 0.2, {}}); // keeps the run going
    Station station(config(), slotsForRunners());
    QSignalSpy finished(&station, &Station::finished);
    ASSERT_TRUE(station.loadImage());
    ASSERT_TRUE(station.start());
    // A running slot refuses to start, so the second start has to wait until the first has fully
    // ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !station.isSlotRunning(0); }, WAIT_MS));
    EXPECT_EQ(station.result().slot_results[0].passed, 1);
    ASSERT_TRUE(station.startSlot(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.result().slot_results[0].passed == 2; }, WAIT_MS));
    // Slot 1 was slowed to hold the run open for the second start. Once slot 0 has its two units,
    // stopping slot 1 lets the run finish.
    station.stopSlot(1);
    ASSERT_TRUE(finished.count() > 0 || finished.wait(WAIT_MS));
    const StationResult result = finished.first().first().value<StationResult>();

    // Starting a slot again continues its tally and does not reset it: both units stay in the
    // outcomes, and the dongle has seen two end commands.
    EXPECT_EQ(result.slot_results[0].passed, 2);
    EXPECT_EQ(result.slot_results[0].outcomes.size(), 2u);
    EXPECT_EQ(runners[0]->peer().count(CMD_OVER), 2);
    EXPECT_EQ(result.passed, 2);
    ASSERT_EQ(result.slot_results[1].outcomes.size(), 1u);
    EXPECT_EQ(result.slot_results[1].outcomes[0].result, OtaResult::Stopped);
}

namespace {

// Every attempt of the records file, by port.
std::map<QString, std::vector<UpgradeRecord>> recordsByPort(const QString &file)
{
    SqliteRecordStore store(file);
    EXPECT_TRUE(store.open()) << store.lastError().toStdString();
    std::map<QString, std::vector<UpgradeRecord>> by_port;
    const auto records = store.find({});
    EXPECT_TRUE(records.has_value()) << store.lastError().toStdString();
    if (records) {
        for (const UpgradeRecord &r : *records)
            by_port[r.port].push_back(r);
    }
    return by_port;
}

} // namespace

// One slot passes and one fails in the same run, to show that a failure is recorded as fully as a
// success. The two are told apart in the file by their ports.
TEST_F(StationTest, EveryUnitOfEverySlotIsRecordedWithItsPortAndOutcome)
{
    addDongle();
    PtyDongleRunner &fails = addDongle();
    fails.peer().dropPacket(5, 4); // still missing after the third pass
    StationConfig c = config();
    c.records.file = dir.filePath(QStringLiteral("records.sqlite"));
    c.records.station = QStringLiteral("line-2");
    c.records.operator_name = QStringLiteral("Zhang");
    const std::vector<StationSlotConfig> slot_configs = slotsForRunners();
    Station station(c, slot_configs);
    const StationResult result = runToEnd(station);
    // The summary must be present because a records file was set. It counts attempts and not
    // successes, so the failed unit makes it 2.
    ASSERT_TRUE(result.records.has_value());
    EXPECT_EQ(result.records->attempts, 2);
    EXPECT_TRUE(result.records->error.isEmpty()) << result.records->error.toStdString();
    EXPECT_FALSE(result.records->pending.has_value()) << "no line database was set";

    struct Expected
    {
        QString port;
        RecordResult result;
        RecordReason reason;
        const char *outcome;
    };
    // Slot 0 is the dongle without faults and slot 1 the one that drops packet 5, in the order in
    // which they were added.
    const std::vector<Expected> expected{
        {slot_configs[0].port, RecordResult::Success, RecordReason::None, "verified"},
        {slot_configs[1].port, RecordResult::Failure, RecordReason::MissingPackets, "failed"},
    };
    const auto by_port = recordsByPort(c.records.file);
    ASSERT_EQ(by_port.size(), expected.size());
    for (const Expected &e : expected) {
        ASSERT_EQ(by_port.count(e.port), 1u) << e.port.toStdString();
        const std::vector<UpgradeRecord> &records = by_port.at(e.port);
        ASSERT_EQ(records.size(), 1u) << e.port.toStdString() << ": one attempt per unit";
        const UpgradeRecord &r = records.front();
        EXPECT_EQ(r.front_end, QStringLiteral("station"));
        EXPECT_EQ(r.station, QStringLiteral("line-2"));
        EXPECT_EQ(r.operator_name, QStringLiteral("Zhang"));
        EXPECT_EQ(r.result, e.result) << e.port.toStdString();
        EXPECT_EQ(r.reason, e.reason) << e.port.toStdString();
        EXPECT_EQ(r.image_name, QStringLiteral("fw.bin"));
        EXPECT_EQ(r.image_bytes, IMAGE_BYTES);
        // A SHA-256 digest has 32 bytes, written as 64 hexadecimal digits.
        EXPECT_EQ(r.image_sha256.size(), 64);
        EXPECT_EQ(r.packet_bytes, PACKET_BYTES);
        EXPECT_TRUE(r.ended_utc.has_value());
        ASSERT_EQ(r.devices.size(), 1u);
        EXPECT_EQ(r.devices.front().outcome, QLatin1String(e.outcome)) << e.port.toStdString();
    }
}

// In continuous mode each unit a slot upgrades is an attempt of its own,
// recorded under that slot's port.
TEST_F(StationTest, ContinuousSlotsRecordOneAttemptPerUnitUnderTheirPorts)
{
    const std::vector<SimBytes> units{{11, 12, 13}, {21, 22}};
    std::vector<std::unique_ptr<UnitSchedule>> schedules;
    for (const SimBytes &ids : units) {
        PtyDongleRunner &r = addDongle();
        UnitScheduleConfig timing;
        timing.ids = ids;
        timing.stay_s = 0.4;
        timing.gap_s = 0.05;
        schedules.push_back(std::make_unique<UnitSchedule>(r.sharedPeer(), timing));
    }
    StationConfig c = config();
    c.continuous = true;
    // Equals the 3 + 2 scheduled units, so the run ends by itself when the last one is done.
    c.units = 5;
    c.records.file = dir.filePath(QStringLiteral("records.sqlite"));
    const std::vector<StationSlotConfig> slot_configs = slotsForRunners();
    Station station(c, slot_configs);
    for (auto &s : schedules)
        s->start();
    const StationResult result = runToEnd(station);
    for (auto &s : schedules)
        s->stop();
    EXPECT_EQ(result.passed, 5);
    ASSERT_TRUE(result.records.has_value());
    EXPECT_EQ(result.records->attempts, 5);

    const auto by_port = recordsByPort(c.records.file);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const QString &port = slot_configs[i].port;
        ASSERT_EQ(by_port.count(port), 1u) << "slot " << i;
        // A multiset ignores the order in which the records are read but keeps duplicates, so a
        // unit recorded twice would not go unnoticed.
        std::multiset<int> recorded;
        for (const UpgradeRecord &r : by_port.at(port)) {
            EXPECT_EQ(r.result, RecordResult::Success) << "slot " << i;
            ASSERT_EQ(r.devices.size(), 1u) << "slot " << i;
            recorded.insert(r.devices.front().device_id);
        }
        EXPECT_EQ(recorded, std::multiset<int>(units[i].begin(), units[i].end())) << "slot " << i;
    }
}
