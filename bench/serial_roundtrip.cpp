// Packet transactions (sendUpdatedFw, 250 data bytes) against the simulated
// dongle over a pseudo-terminal, beside the bare exchange of the same bytes
// on a pseudo-terminal. Prints times per transaction and their ratio.
#include "ota_command_control.h"
#include "pty_dongle_runner.h"
#include "raw_pty_baseline.h"
#include "serial_port_ctrl.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int TRANSACTIONS = 2000;
constexpr int PACKET_SIZE = 250;          // data bytes per packet
constexpr int REQUEST_LEN = PACKET_SIZE + 4; // command, index, data, sum
constexpr int REPLY_LEN = 3;
constexpr int REPEATS = 5; // the best of five runs: the machines are shared

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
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
    double transaction_s = -1;
    double raw_s = -1;
    for (int run = 0; run < REPEATS; ++run) {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < TRANSACTIONS; ++i) {
            if (!ctrl.sendUpdatedFw(i, data, PACKET_SIZE))
                ++failures;
        }
        const double t = clock.nsecsElapsed() / 1e9;
        transaction_s = transaction_s < 0 ? t : std::min(transaction_s, t);
        const double r = rawPtyExchangeSeconds(TRANSACTIONS, REQUEST_LEN, REPLY_LEN);
        raw_s = raw_s < 0 ? r : std::min(raw_s, r);
    }
    if (raw_s <= 0) {
        std::fprintf(stderr, "no pseudo-terminal for the baseline\n");
        return 1;
    }
    std::printf("transactions: %d x %d-byte packet, best of %d runs, %d failed\n", TRANSACTIONS, REQUEST_LEN,
                REPEATS, failures);
    std::printf("transaction: %.1f us per packet\n", transaction_s / TRANSACTIONS * 1e6);
    std::printf("raw pty: %.1f us per packet\n", raw_s / TRANSACTIONS * 1e6);
    std::printf("ratio: %.2f\n", transaction_s / raw_s);
    return failures == 0 ? 0 : 1;
}
