// vestrel-dongle-sim: serves a simulated OTA dongle on a pseudo-terminal and
// prints the path to open, for trying the tool without hardware.
#include "pty_dongle_runner.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace {

void usage()
{
    std::cerr << "usage: vestrel-dongle-sim [--ids 1,2,3] [--sector BYTES] [--delay-ms MS]\n"
                 "                          [--wire-baud BAUD] [--loss FRACTION] [--seed N]\n";
}

bool parseIds(const std::string &text, SimBytes &ids)
{
    ids.clear();
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) {
        char *end = nullptr;
        const long id = std::strtol(item.c_str(), &end, 0);
        if (item.empty() || *end != '\0' || id < 0 || id > 255)
            return false;
        ids.push_back(static_cast<std::uint8_t>(id));
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    DongleConfig config;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--ids" && has_value) {
            if (!parseIds(argv[++i], config.device_ids)) {
                usage();
                return 2;
            }
        } else if (arg == "--sector" && has_value) {
            config.sector_size = std::atoi(argv[++i]);
        } else if (arg == "--delay-ms" && has_value) {
            config.reply_delay_s = std::atof(argv[++i]) / 1000.0;
        } else if (arg == "--wire-baud" && has_value) {
            config.wire_baud = std::atoi(argv[++i]);
        } else if (arg == "--loss" && has_value) {
            config.radio_loss = std::atof(argv[++i]);
        } else if (arg == "--seed" && has_value) {
            config.seed = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 0));
        } else {
            usage();
            return 2;
        }
    }
    if (config.sector_size <= 0) {
        usage();
        return 2;
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before the serving thread starts, so only sigwait sees them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    PtyDongleRunner runner(std::make_shared<DonglePeer>(config));
    if (!runner.start()) {
        std::cerr << "vestrel-dongle-sim: cannot open a pseudo-terminal: " << std::strerror(errno) << "\n";
        return 1;
    }
    std::cout << runner.slavePath() << std::endl;
    std::cerr << "Simulated OTA dongle ready; open the path above. Ctrl+C ends it.\n";
    int received = 0;
    sigwait(&signals, &received);
    runner.stop();
    return 0;
}
