// What the PC costs in a whole upgrade (stages 1 to 5) against the simulated
// dongle over a pseudo-terminal.
//
// overhead_fraction: each round times an upgrade (A) and the bare exchange of
// the very frames that upgrade sent, with the same responder (B): a blocking
// write and read per frame, nothing else. (A - B) per data packet, divided by
// the packet's wire time at 1.5 Mbaud (request + reply, 10 bits per byte).
//
// schedule_fraction: the same upgrade with the configured pauses, against the
// dongle's wire model, which releases each reply when its bytes would have
// crossed a 1.5 Mbaud wire. The ideal schedule (every byte's wire time plus
// every pause) divided by the measured time.
//
// Everything runs pinned to one CPU where the system allows it; the rounds
// interleave A, B and the wire-model upgrade, and the figures are medians
// with their quartiles.
#include "bench_support.h"
#include "language_control.h"
#include "language_string_dict.h"
#include "ota_device_control.h"
#include "pty_dongle_runner.h"
#include "recording_owner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int IMAGE_SIZE = 128 * 1024; // bytes
constexpr int PACKET_SIZE = 250;       // data bytes per packet
constexpr int WIRE_BAUD = 1500000;     // bit/s
constexpr int BITS_PER_BYTE = 10;      // start, 8 data, stop
constexpr int ROUNDS = 15;             // each: A, B and one wire-model upgrade
// A and B: no pauses, so that only the exchanges are compared.
constexpr int FREE_PACKETS_PER_PAUSE = 255;
// The wire model: the settings' defaults.
constexpr int PACKETS_PER_PAUSE = 32;
constexpr int PAUSE_MS = 50;
constexpr std::uint8_t TRAN = 0x13;
constexpr std::uint8_t RETRAN = 0x15;

double wireSeconds(std::size_t bytes)
{
    return double(bytes) * BITS_PER_BYTE / WIRE_BAUD;
}

struct UpgradeRun
{
    double seconds = -1; // negative: the upgrade did not succeed
    std::vector<SimBytes> requests;
};

UpgradeRun timedUpgrade(const QString &image_path, int wire_baud, int pack_wait, int pause_ms)
{
    UpgradeRun run;
    LanguageControl language;
    language.load(language_string_dict());
    DongleConfig config;
    config.device_ids = {1};
    config.wire_baud = wire_baud;
    PtyDongleRunner runner(std::make_shared<DonglePeer>(config));
    if (!runner.start())
        return run;
    RecordingOwner owner;
    owner.size = PACKET_SIZE;
    owner.wait = pack_wait;
    owner.wait_ms = pause_ms;
    owner.mode = 0;
    owner.timeout = 1.0;
    if (!owner.program.pg.load(image_path))
        return run;
    OtaDeviceControl ctrl(owner, owner, language, [&runner] {
        return QList<SerialPortInfoEntry>{
            {QString::fromStdString(runner.slavePath()), QStringLiteral("pts"), QStringLiteral("sim")}};
    });
    ctrl.findPortList();
    if (ctrl.openDevice(QStringLiteral("pts #sim"), QVariant(WIRE_BAUD)) != OtaOpenResult::Opened)
        return run;
    ctrl.startScanDevice();
    if (owner.waitOver(1) != std::make_pair(2, 0) || !ctrl.checkHaveScanDevice())
        return run;
    runner.peer().clearLog();
    QElapsedTimer clock;
    clock.start();
    ctrl.startUpdate();
    const auto result = owner.waitOver(2, 120);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    if (result != std::make_pair(0, 1))
        return run;
    for (const ReceivedFrame &f : runner.peer().received())
        run.requests.push_back(f.frame);
    run.seconds = seconds;
    return run;
}

// The length of the dongle's reply to each request, worked out before any
// timing by a responder of its own.
std::vector<std::size_t> replyLengths(const std::vector<SimBytes> &requests)
{
    DonglePeer peer;
    std::vector<std::size_t> lengths;
    for (const SimBytes &request : requests) {
        std::size_t n = 0;
        for (const DonglePeer::Output &out : peer.feed(request.data(), request.size(), 0))
            n += out.bytes.size();
        lengths.push_back(n);
    }
    return lengths;
}

bool readExactly(int fd, std::uint8_t *buf, std::size_t len)
{
    std::size_t done = 0;
    while (done < len) {
        const ssize_t n = ::read(fd, buf + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

// B: the same frames with the same responder, each written and its reply
// read with blocking calls, nothing else.
double bareExchangeSeconds(const std::vector<SimBytes> &requests, const std::vector<std::size_t> &replies)
{
    PtyDongleRunner runner(std::make_shared<DonglePeer>());
    if (!runner.start())
        return -1;
    const int fd = ::open(runner.slavePath().c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return -1;
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    std::vector<std::uint8_t> reply(4096);
    bool ok = true;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < requests.size() && ok; ++i) {
        ok = ::write(fd, requests[i].data(), requests[i].size()) == ssize_t(requests[i].size())
             && readExactly(fd, reply.data(), replies[i]);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    return ok ? seconds : -1;
}

int countOf(const std::vector<SimBytes> &requests, std::uint8_t cmd)
{
    return int(std::count_if(requests.begin(), requests.end(),
                             [cmd](const SimBytes &r) { return !r.empty() && r[0] == cmd; }));
}

} // namespace

int main(int argc, char **argv)
{
    std::string why_not;
    const std::optional<int> cpu = pinToOneCpu(why_not);
    QCoreApplication app(argc, argv);
    printMachine(cpu, why_not);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fw.bin"));
    if (!writeImage(path.toStdString(), IMAGE_SIZE))
        return 1;

    std::vector<double> overhead;
    std::vector<double> schedule;
    std::vector<double> per_packet_us;
    int packets = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        const UpgradeRun a = timedUpgrade(path, 0, FREE_PACKETS_PER_PAUSE, 0);
        if (a.seconds < 0) {
            std::fprintf(stderr, "the upgrade against the simulated dongle failed\n");
            return 1;
        }
        const std::vector<std::size_t> replies = replyLengths(a.requests);
        const double b = bareExchangeSeconds(a.requests, replies);
        const UpgradeRun c = timedUpgrade(path, WIRE_BAUD, PACKETS_PER_PAUSE, PAUSE_MS);
        if (b < 0 || c.seconds < 0) {
            std::fprintf(stderr, "the bare exchange or the upgrade over the wire model failed\n");
            return 1;
        }
        packets = countOf(a.requests, TRAN);
        std::size_t packet_bytes = 0;
        for (std::size_t i = 0; i < a.requests.size(); ++i) {
            if (a.requests[i][0] == TRAN) {
                packet_bytes = a.requests[i].size() + replies[i];
                break;
            }
        }
        const double extra_s = (a.seconds - b) / packets;
        per_packet_us.push_back(extra_s * 1e6);
        overhead.push_back(extra_s / wireSeconds(packet_bytes));

        // Every byte of the wire-model upgrade crosses the wire once; the data
        // packets pause after each full group and after the last partial one.
        const std::vector<std::size_t> c_replies = replyLengths(c.requests);
        std::size_t wire_bytes = 0;
        for (std::size_t i = 0; i < c.requests.size(); ++i)
            wire_bytes += c.requests[i].size() + c_replies[i];
        const int c_packets = countOf(c.requests, TRAN);
        if (countOf(c.requests, RETRAN) > 0) {
            std::fprintf(stderr, "packets were resent: the ideal schedule does not apply\n");
            return 1;
        }
        const int pauses = (c_packets + PACKETS_PER_PAUSE - 1) / PACKETS_PER_PAUSE;
        const double ideal_s = wireSeconds(wire_bytes) + pauses * PAUSE_MS / 1000.0;
        schedule.push_back(ideal_s / c.seconds);
        std::printf("round %2d: upgrade %.4f s, bare exchange %.4f s, wire model %.4f s (ideal %.4f s)\n",
                    round + 1, a.seconds, b, c.seconds, ideal_s);
    }

    const Quartiles us = quartiles(per_packet_us);
    const Quartiles o = quartiles(overhead);
    const Quartiles s = quartiles(schedule);
    std::printf("%d rounds, %d packets of %d bytes, %d KiB image\n", ROUNDS, packets, PACKET_SIZE,
                IMAGE_SIZE / 1024);
    std::printf("extra time per packet: median %.2f us (quartiles %.2f, %.2f)\n", us.median, us.q1, us.q3);
    std::printf("overhead_fraction quartiles: %.5f %.5f\n", o.q1, o.q3);
    std::printf("schedule_fraction quartiles: %.5f %.5f\n", s.q1, s.q3);
    std::printf("overhead_fraction: %.5f\n", o.median);
    std::printf("schedule_fraction: %.5f\n", s.median);
    return 0;
}
