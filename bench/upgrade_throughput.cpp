// A whole upgrade (stages 1 to 5) of a 256 KiB image against the simulated
// dongle over a pseudo-terminal, beside the bare exchange of as many packets
// on a pseudo-terminal; then the same upgrade with the dongle's replies held
// back by the bytes' time on a 1.5 Mbaud wire.
#include "language_control.h"
#include "language_string_dict.h"
#include "ota_device_control.h"
#include "pty_dongle_runner.h"
#include "raw_pty_baseline.h"
#include "recording_owner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int IMAGE_SIZE = 256 * 1024; // bytes
constexpr int PACKET_SIZE = 250;       // data bytes per packet
constexpr int PACKETS_PER_PAUSE = 255;
constexpr int REQUEST_LEN = PACKET_SIZE + 4;
constexpr int REPLY_LEN = 3;
constexpr int WIRE_BAUD = 1500000;     // bit/s
constexpr int BITS_PER_BYTE = 10;      // start, 8 data, stop
constexpr int REPEATS = 3;             // the best of three runs: the machines are shared

// Seconds of one whole upgrade, or a negative value when it did not succeed.
double timedUpgrade(int wire_baud, const QString &image_path)
{
    LanguageControl language;
    language.load(language_string_dict());
    DongleConfig config;
    config.device_ids = {1};
    config.wire_baud = wire_baud;
    PtyDongleRunner runner(std::make_shared<DonglePeer>(config));
    if (!runner.start())
        return -1;
    RecordingOwner owner;
    owner.size = PACKET_SIZE;
    owner.wait = PACKETS_PER_PAUSE;
    owner.wait_ms = 0;
    owner.mode = 0;
    owner.timeout = 1.0;
    if (!owner.program.pg.load(image_path))
        return -1;
    OtaDeviceControl ctrl(owner, owner, language, [&runner] {
        return QList<SerialPortInfoEntry>{
            {QString::fromStdString(runner.slavePath()), QStringLiteral("pts"), QStringLiteral("sim")}};
    });
    ctrl.findPortList();
    if (ctrl.openDevice(QStringLiteral("pts #sim"), QVariant(WIRE_BAUD)) != 1)
        return -1;
    ctrl.startScanDevice();
    if (owner.waitOver(1) != std::make_pair(2, 0) || !ctrl.checkHaveScanDevice())
        return -1;
    QElapsedTimer clock;
    clock.start();
    ctrl.startUpdate();
    const auto result = owner.waitOver(2, 120);
    const double seconds = clock.nsecsElapsed() / 1e9;
    return result == std::make_pair(0, 1) ? seconds : -1;
}

template <typename F>
double best(F measure)
{
    double fastest = -1;
    for (int i = 0; i < REPEATS; ++i) {
        const double s = measure();
        if (s <= 0)
            return -1;
        fastest = fastest < 0 ? s : std::min(fastest, s);
    }
    return fastest;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fw.bin"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    QByteArray image(IMAGE_SIZE, '\0');
    for (int i = 0; i < IMAGE_SIZE; ++i)
        image[i] = static_cast<char>(i * 31 % 253);
    file.write(image);
    file.close();

    const int packets = (IMAGE_SIZE + PACKET_SIZE - 1) / PACKET_SIZE;
    const double kib = IMAGE_SIZE / 1024.0;

    const double upgrade_s = best([&] { return timedUpgrade(0, path); });
    const double raw_s = best([&] { return rawPtyExchangeSeconds(packets, REQUEST_LEN, REPLY_LEN); });
    if (upgrade_s <= 0 || raw_s <= 0) {
        std::fprintf(stderr, "the upgrade against the simulated dongle failed\n");
        return 1;
    }
    std::printf("upgrade: %.0f KiB in %.3f s, %.1f KiB/s (%d packets of %d bytes)\n", kib, upgrade_s,
                kib / upgrade_s, packets, PACKET_SIZE);
    std::printf("raw pty: %d exchanges of %d + %d bytes in %.3f s\n", packets, REQUEST_LEN, REPLY_LEN, raw_s);
    std::printf("ratio: %.2f\n", upgrade_s / raw_s);

    const double wire_s = best([&] { return timedUpgrade(WIRE_BAUD, path); });
    if (wire_s <= 0) {
        std::fprintf(stderr, "the upgrade over the wire model failed\n");
        return 1;
    }
    const double wire_limit_s = packets * double(REQUEST_LEN + REPLY_LEN) * BITS_PER_BYTE / WIRE_BAUD;
    std::printf("wire model %d baud: %.1f KiB/s, wire limit %.1f KiB/s\n", WIRE_BAUD, kib / wire_s,
                kib / wire_limit_s);
    std::printf("wire_fraction: %.3f\n", wire_limit_s / wire_s);
    return 0;
}
