/*
 * Gives device tests a controller already connected to a simulated dongle, plus helpers to run
 * scans and upgrades and look at the outcome. Commands go from the controller over the
 * pseudo-terminal to the simulated peer, which records the frames it receives. Results come back
 * through the owner, which collects log lines, progress reports and finished operations. The
 * helpers start an operation and wait on the owner's counters.
 */
#pragma once

#include "language_control.h"
#include "language_string_dict.h"
#include "ota_device_control.h"
#include "pty_dongle_runner.h"
#include "recording_owner.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

// A device controller whose only port is the simulated dongle on a
// pseudo-terminal, opened through the real QSerialPort path, with English texts.
class DeviceFixture : public testing::Test
{
protected:
    // Must match the short name and description in the port list that SetUp supplies, as the
    // controller is asked to open this name.
    static constexpr const char *PORT_NAME = "pts #Simulated dongle";

    // The order matters: the peer is configured and started before the port list reads its path,
    // and the list is searched before the port is opened by name.
    void SetUp() override
    {
        language.load(language_string_dict());
        language.setMode(1);
        DongleConfig config;
        config.device_ids = {5};
        runner.peer().setConfig(config);
        ASSERT_TRUE(runner.start());
        ctrl = std::make_unique<OtaDeviceControl>(owner, owner, language, [this] {
            return QList<SerialPortInfoEntry>{{QString::fromStdString(runner.slavePath()), QStringLiteral("pts"),
                                               QStringLiteral("Simulated dongle")}};
        });
        ctrl->findPortList();
        ASSERT_EQ(ctrl->openDevice(QString::fromLatin1(PORT_NAME), QVariant(115200)), OtaOpenResult::Opened);
    }
    // Destroys the controller while the owner, language and simulated dongle it uses still exist.
    void TearDown() override { ctrl.reset(); }

    // Changes a copy of the current settings, so those not touched, such as device id 5, stay in
    // force.
    void configure(const std::function<void(DongleConfig &)> &change)
    {
        DongleConfig config = runner.peer().config();
        change(config);
        runner.peer().setConfig(config);
    }

    // An image of `size` bytes whose aligned sum is `sum`.
    void loadImage(int size, int sector = 4096, int sum = -1)
    {
        QByteArray bytes(size, '\0');
        for (int i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 7 + 3) % 251);
        ASSERT_TRUE(owner.program.pg.setSector(sector));
        if (sum >= 0) {
            // Bytes missing from the last sector count as 0xFF. For 5000 bytes and a sector of
            // 4096 that is 4096 - 904 = 3192; the outer remainder turns a full sector into 0.
            const long long fill = (sector - size % sector) % sector;
            const int current = (OtaCommand::calcCrc(bytes) + static_cast<int>(fill * 0xFF)) & 0xFF;
            // Shifts the first byte by the difference modulo 256. For a wanted 0x10 and a current
            // 0xF0, a byte of 3 becomes 35, and 0xF0 + 32 ends in 0x10. The image needs at least
            // one byte.
            bytes[0] = static_cast<char>((static_cast<unsigned char>(bytes[0]) + sum - current) & 0xFF);
        }
        const QString path = dir.filePath(QStringLiteral("fw.bin"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        ASSERT_TRUE(owner.program.pg.load(path));
    }

    std::pair<int, int> scan(int mode = 0, double timeout = 0.5)
    {
        owner.mode = mode;
        owner.timeout = timeout;
        // Counted before the start, so a scan that ends at once is still noticed.
        const std::size_t before = overCount();
        ctrl->startScanDevice();
        return owner.waitOver(before + 1);
    }
    std::pair<int, int> upgrade()
    {
        const std::size_t before = overCount();
        ctrl->startUpdate();
        return owner.waitOver(before + 1, 60);
    }
    // A 64 KiB multi-device upgrade slowed by 2 ms per reply, under way.
    void startSlowUpgrade()
    {
        loadImage(64 * 1024);
        configure([](DongleConfig &c) { c.reply_delay_s = 0.002; });
        owner.mode = 1;
        ctrl->startUpdate();
        waitForProgress(5);
    }
    std::size_t overCount() const { return owner.overCount(); }
    // Compares the owner's total, not just new reports, and gives up after 10 seconds without
    // failing the test. It sleeps without processing events, so reports must come from another
    // thread.
    void waitForProgress(std::size_t reports)
    {
        QElapsedTimer clock;
        clock.start();
        while (owner.progressReports().size() < reports && clock.elapsed() < 10000)
            QThread::msleep(2);
    }
    // Wants the whole line to match, whereas logCount accepts a part and counts a line once.
    bool logHas(const std::string &line) const
    {
        const auto lines = owner.log();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    int logCount(const std::string &part) const
    {
        int n = 0;
        for (const auto &line : owner.log())
            n += line.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    std::vector<ReceivedFrame> frames(std::uint8_t cmd) const
    {
        std::vector<ReceivedFrame> out;
        for (const ReceivedFrame &f : runner.sharedPeer()->received()) {
            if (f.cmd == cmd)
                out.push_back(f);
        }
        return out;
    }
    // When each scan request (open-scan frame) reached the dongle, in s.
    std::vector<double> scanRequestTimes() const
    {
        std::vector<double> times;
        for (const ReceivedFrame &f : frames(0x12)) {
            if (f.frame[1] == 0x01)
                times.push_back(f.time_s);
        }
        return times;
    }

    LanguageControl language;
    RecordingOwner owner;
    PtyDongleRunner runner;
    QTemporaryDir dir;
    std::unique_ptr<OtaDeviceControl> ctrl;
};
