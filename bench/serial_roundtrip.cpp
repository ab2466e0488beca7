// Packet transactions (sendUpdatedFw, 250 data bytes) against the simulated
// dongle over a pseudo-terminal, beside the bare exchange of the same bytes
// on a pseudo-terminal. Pinned to one CPU where allowed, the two alternate
// round by round; prints the median time per transaction of each and the
// median of the rounds' ratios with its quartiles.
#include "bench_support.h"
#include "ota_command_control.h"
#include "pty_dongle_runner.h"
#include "raw_pty_baseline.h"
#include "serial_port_ctrl.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int TRANSACTIONS = 2000;
constexpr int PACKET_SIZE = 250;          // data bytes per packet
constexpr int REQUEST_LEN = PACKET_SIZE + 4; // command, index, data, sum
constexpr int REPLY_LEN = 3;
constexpr int ROUNDS = 15; // each: the transactions, then the bare exchange

} // namespace

int main(int argc, char **argv)
{
    std::string why_not;
    const std::optional<int> cpu = pinToOneCpu(why_not);
    QCoreApplication app(argc, argv);
    printMachine(cpu, why_not);
    DongleConfig config;
    config.sector_size = 4096;
    PtyDongleRunner runner(std::make_shared<DonglePeer>(config));
    if (!runner.start()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    SerialPortCtrl port;
    port.setPort({QString::fromStdString(runner.slavePath()), QVariant(2000000)});
    if (!port.open()) {
        std::fprintf(stderr, "cannot open %s\n", runner.slavePath().c_str());
        return 1;
    }
    OtaCommandControl ctrl(port);
    // 255 sectors of 4 KiB hold more packets than the run sends.
    if (!ctrl.setFwInfo(255, 0, PACKET_SIZE, 255)) {
        std::fprintf(stderr, "the simulated dongle did not answer\n");
        return 1;
    }
    const QByteArray data(PACKET_SIZE, '\x5A');
    int failures = 0;
    std::vector<double> transaction_us;
    std::vector<double> raw_us;
    std::vector<double> ratios;
    for (int round = 0; round < ROUNDS; ++round) {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < TRANSACTIONS; ++i) {
            if (!ctrl.sendUpdatedFw(i, data, PACKET_SIZE))
                ++failures;
        }
        const double t = double(clock.nsecsElapsed()) / 1e9;
        const double r = rawPtyExchangeSeconds(TRANSACTIONS, REQUEST_LEN, REPLY_LEN);
        if (r <= 0) {
            std::fprintf(stderr, "no pseudo-terminal for the baseline\n");
            return 1;
        }
        transaction_us.push_back(t / TRANSACTIONS * 1e6);
        raw_us.push_back(r / TRANSACTIONS * 1e6);
        ratios.push_back(t / r);
    }
    const Quartiles ratio = quartiles(ratios);
    std::printf("transactions: %d x %d-byte packet, %d rounds, %d failed\n", TRANSACTIONS, REQUEST_LEN,
                ROUNDS, failures);
    std::printf("transaction: %.1f us per packet (median)\n", quartiles(transaction_us).median);
    std::printf("raw pty: %.1f us per packet (median)\n", quartiles(raw_us).median);
    std::printf("ratio quartiles: %.2f %.2f\n", ratio.q1, ratio.q3);
    std::printf("ratio: %.2f\n", ratio.median);
    return failures == 0 ? 0 : 1;
}
