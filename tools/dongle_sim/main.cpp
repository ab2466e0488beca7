// vestrel-dongle-sim: serves a simulated OTA dongle on a pseudo-terminal and
// prints the path to open, for trying the tool without hardware.
#include "pty_dongle_runner.h"
#include "simulator_ports.h"
#include "unit_schedule.h"

#include <QStringList>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char *PROGRAM = "vestrel-dongle-sim";
constexpr int EXIT_USAGE = 2;
// Bounds the dongle number in --schedule as well as --dongles.
constexpr int MAX_DONGLES = 64;

// One row of the option table, which serves both the help text and the check for unknown options.
// A new row also needs a branch in main(), since a known option without one would be accepted and
// its value ignored.
struct SimOption
{
    const char *name;
    const char *metavar; // nullptr: a flag
    const char *help;
};

// The table is static because main() keeps a pointer to one of its rows while it handles the
// value.
const std::vector<SimOption> &simOptions()
{
    static const std::vector<SimOption> table{
        {"--ids", "1,2,3", "device IDs (0..255) that answer the scan, in turn; default: 1"},
        {"--sector", "BYTES", "flash sector size the simulated device assembles the image in; default: 4096"},
        {"--delay-ms", "MS", "delay added to every reply; default: 0"},
        {"--wire-baud", "BAUD", "hold each reply back for its time on a wire of this speed; default: off"},
        {"--loss", "FRACTION", "chance (0..1) that a data packet never reaches the device; default: 0"},
        {"--seed", "N", "seed of the packet loss; default: 1"},
        {"--drop", "INDEX[:TIMES]",
         "packet INDEX is lost the next TIMES times it is sent (default 1); may be repeated.\n"
         "      --drop 3:4 makes the first upgrade fail after its three resend passes"},
        {"--dongles", "N", "serve N independent dongles, one path per line of stdout; default: 1"},
        {"--usb", "VID:PID[:SERIAL]",
         "the USB identity the ports are listed with, for a station's --ports-matching;\n"
         "      with several dongles dongle N's serial number is SERIAL-N; default: none"},
        {"--schedule", "DONGLE=ID[,ID...]",
         "units come before dongle DONGLE (1..N) one after another: each answers the scan\n"
         "      until its upgrade ended and --stay-ms longer, then leaves; may be repeated"},
        {"--stay-ms", "MS", "how long a scheduled unit stays after its upgrade; default: 500"},
        {"--gap-ms", "MS", "pause between two scheduled units; default: 200"},
        {"--help", nullptr, "show this help and exit"},
    };
    return table;
}

// Help texts of more than one line bring their own indentation after the line break, as only the
// first line is indented here.
void printHelp()
{
    std::cout << "Usage: " << PROGRAM << " [OPTIONS]\n"
              << "Serves a simulated Vestrel OTA dongle on a pseudo-terminal, so that vestrel-ota-cli\n"
              << "(or the GUI) can scan and upgrade without hardware. Prints the path to open as\n"
              << "--port on the first line of stdout and runs until Ctrl+C or SIGTERM. While it runs,\n"
              << "the GUI lists the terminal in its port box as \"pts/N #" << SimulatorPorts::DESCRIPTION << "\".\n\n"
              << "Options:\n";
    for (const SimOption &o : simOptions()) {
        std::cout << "  " << o.name;
        if (o.metavar)
            std::cout << ' ' << o.metavar;
        std::cout << "\n      " << o.help << "\n";
    }
    std::cout << "\nExample:\n"
              << "  " << PROGRAM << " --ids 7 &\n"
              << "  vestrel-ota-cli upgrade --port /dev/pts/3 --image fw.bin\n"
              << "  " << PROGRAM << " --dongles 2 --schedule 1=11,12,13 --schedule 2=21,22 &\n";
}

// Returns the exit status instead of exiting, so that main() can end with "return usage(...)".
int usage(const std::string &message)
{
    std::cerr << PROGRAM << ": " << message << "\nTry '" << PROGRAM << " --help'.\n";
    return EXIT_USAGE;
}

// Accepts the text only if strtod used all of it and the result lies within min and max, both
// included: "12x" stops at the x and fails. NaN fails as well, since its comparisons are false.
// Forms such as "1e3" and fractions pass, so a caller that needs a whole number has to check that
// itself. The value is written even on failure.
bool parseNumber(const std::string &text, double min, double max, double &value)
{
    char *end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && value >= min && value <= max;
}

// "VID:PID[:SERIAL]", the IDs in hexadecimal as the system lists them.
bool parseUsb(const std::string &text, SimulatorPorts::UsbIdentity &usb)
{
    // "12:ab" gives the IDs 0x0012 and 0x00AB and an empty serial number. A colon within the
    // serial number would make a fourth part and is refused. An empty ID fails in toUInt(), and
    // usb is untouched unless everything is accepted.
    const QStringList parts = QString::fromStdString(text).split(QLatin1Char(':'));
    if (parts.size() < 2 || parts.size() > 3)
        return false;
    bool vid_ok = false;
    bool pid_ok = false;
    const uint vid = parts[0].toUInt(&vid_ok, 16);
    const uint pid = parts[1].toUInt(&pid_ok, 16);
    if (!vid_ok || !pid_ok || vid > 0xFFFF || pid > 0xFFFF)
        return false;
    usb.vendor_id = quint16(vid);
    usb.product_id = quint16(pid);
    usb.serial_number = parts.size() == 3 ? parts[2] : QString();
    return true;
}

// "3:4" gives {3, 4} and "3" gives {3, 1}. "3:" is refused, because the part after the colon is
// then empty.
bool parseDrop(const std::string &text, std::pair<int, int> &drop)
{
    const std::size_t colon = text.find(':');
    double index = 0;
    double times = 1;
    // Without a colon the position is npos, and substr() takes the whole text.
    if (!parseNumber(text.substr(0, colon), 0, 0xFFFF, index))
        return false;
    if (colon != std::string::npos && !parseNumber(text.substr(colon + 1), 1, 1000, times))
        return false;
    drop = {static_cast<int>(index), static_cast<int>(times)};
    return true;
}

} // namespace

// Reads the options, opens all terminals, prints their paths and then sleeps until a stop signal
// arrives, while the dongles are served in the background. Returns 0 after a stop or --help,
// EXIT_USAGE for a bad command line and 1 if a terminal cannot be opened.
int main(int argc, char **argv)
{
    DongleConfig config;
    std::vector<std::pair<int, int>> drops;
    int dongles = 1;
    // Keyed by dongle number from 1. The map is sorted, so its last key is the highest dongle
    // named.
    std::map<int, SimBytes> schedules;
    UnitScheduleConfig schedule_timing;
    std::optional<SimulatorPorts::UsbIdentity> usb;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            printHelp();
            return 0;
        }
        const SimOption *option = nullptr;
        for (const SimOption &o : simOptions()) {
            if (arg == o.name)
                option = &o;
        }
        if (!option)
            return usage("unknown option '" + arg + "'");
        // The only flag, --help, has returned above, so metavar is not null here or in the message
        // after the branches.
        if (i + 1 >= argc)
            return usage("option " + arg + " needs a value (" + option->metavar + ")");
        const std::string value = argv[++i];
        double number = 0;
        bool ok = true;
        if (arg == "--ids") {
            // An empty list is a dongle no device answers.
            ok = value.empty() || UnitSchedule::parseIds(value, config.device_ids);
            // The configuration starts with a device ID of its own, which an empty list has to
            // remove.
            if (value.empty())
                config.device_ids.clear();
        } else if (arg == "--usb") {
            SimulatorPorts::UsbIdentity identity;
            ok = parseUsb(value, identity);
            usb = identity;
        } else if (arg == "--sector") {
            ok = parseNumber(value, 1, 1 << 20, number);
            config.sector_size = static_cast<int>(number);
        } else if (arg == "--delay-ms") {
            ok = parseNumber(value, 0, 60000, number);
            config.reply_delay_s = number / 1000.0;
        } else if (arg == "--wire-baud") {
            ok = parseNumber(value, 0, 1e7, number);
            config.wire_baud = static_cast<int>(number);
        } else if (arg == "--loss") {
            ok = parseNumber(value, 0, 1, config.radio_loss);
        } else if (arg == "--seed") {
            // The upper limit is the largest 32-bit unsigned value, which a double holds exactly.
            ok = parseNumber(value, 0, 4294967295.0, number);
            config.seed = static_cast<std::uint32_t>(number);
        } else if (arg == "--drop") {
            std::pair<int, int> drop;
            ok = parseDrop(value, drop);
            // Repeated options add up, and the whole list is given to every dongle later.
            drops.push_back(drop);
        } else if (arg == "--dongles") {
            // Compared with its integer part, so 2.5 dongles are refused rather than rounded down.
            ok = parseNumber(value, 1, MAX_DONGLES, number) && number == int(number);
            dongles = static_cast<int>(number);
        } else if (arg == "--schedule") {
            // "1=11,12,13" splits into dongle 1 and the list "11,12,13". A second schedule for the
            // same dongle replaces the first.
            const std::size_t eq = value.find('=');
            SimBytes ids;
            ok = eq != std::string::npos && parseNumber(value.substr(0, eq), 1, MAX_DONGLES, number)
                 && UnitSchedule::parseIds(value.substr(eq + 1), ids);
            if (ok)
                schedules[static_cast<int>(number)] = ids;
        } else if (arg == "--stay-ms") {
            ok = parseNumber(value, 0, 3600000, number);
            schedule_timing.stay_s = number / 1000.0;
        } else if (arg == "--gap-ms") {
            ok = parseNumber(value, 0, 3600000, number);
            schedule_timing.gap_s = number / 1000.0;
        }
        if (!ok)
            return usage(arg + ": '" + value + "' is not accepted; expected " + option->metavar);
    }

    // A signal must be blocked for sigwait() to collect it; with its default action it would end
    // the process before the schedules and runners are stopped. Threads inherit the mask of the
    // thread that creates them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    // Blocked before the serving thread starts, so only sigwait sees them.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // Checked only after all options are read, since --dongles may follow --schedule. The highest
    // key is enough, because numbers below 1 were refused while parsing.
    if (!schedules.empty() && schedules.rbegin()->first > dongles)
        return usage("--schedule names dongle " + std::to_string(schedules.rbegin()->first) + " of "
                     + std::to_string(dongles));

    // Each dongle has its own peer, faults and pseudo-terminal.
    std::vector<std::unique_ptr<PtyDongleRunner>> runners;
    // Declared after runners and so destroyed before them. Only dongles that have a schedule get
    // an entry, so its indexes do not match those of runners.
    std::vector<std::unique_ptr<UnitSchedule>> running_schedules;
    for (int d = 1; d <= dongles; ++d) {
        // The runner and the schedule are given the same peer, which is how a schedule changes the
        // units the terminal answers for.
        auto peer = std::make_shared<DonglePeer>(config);
        for (const auto &[index, times] : drops)
            peer->dropPacket(index, times);
        auto runner = std::make_unique<PtyDongleRunner>(peer);
        if (!runner->start()) {
            std::cerr << PROGRAM << ": cannot open a pseudo-terminal: " << std::strerror(errno) << "\n";
            return 1;
        }
        if (const auto it = schedules.find(d); it != schedules.end()) {
            // A copy for each dongle: the stay and gap times are common, the IDs are its own.
            UnitScheduleConfig timing = schedule_timing;
            timing.ids = it->second;
            running_schedules.push_back(std::make_unique<UnitSchedule>(peer, timing));
        }
        runners.push_back(std::move(runner));
    }
    // Printed only once all terminals are open, so a script gets either every path, in dongle
    // order, or none.
    for (const auto &runner : runners)
        std::cout << runner->slavePath() << "\n";
    // Output to a pipe is buffered, and the program is about to block. Without the flush a script
    // waiting for the paths would not see them.
    std::cout.flush();
    // Started after the terminals are open and their paths are out, so that no unit's time begins
    // before a client can connect.
    for (const auto &schedule : running_schedules)
        schedule->start();
    {
        // The announcements live as long as this block: they are destroyed at its closing brace,
        // before the schedules and runners stop.
        std::vector<std::unique_ptr<SimulatorPorts::Announcement>> announced;
        for (std::size_t d = 0; d < runners.size(); ++d) {
            std::optional<SimulatorPorts::UsbIdentity> identity = usb;
            // With two dongles the serial number "A" becomes "A-1" and "A-2". The suffix goes on a
            // fresh copy, so it does not pile up. A single dongle keeps the number as given, and
            // an empty one stays empty.
            if (identity && dongles > 1 && !identity->serial_number.isEmpty())
                identity->serial_number += QStringLiteral("-%1").arg(d + 1);
            announced.push_back(std::make_unique<SimulatorPorts::Announcement>(
                QString::fromStdString(runners[d]->slavePath()), identity));
            // Not fatal, because the port can still be opened by its printed path.
            if (announced.back()->file().isEmpty()) {
                std::cerr << PROGRAM << ": the GUI will not list the port: cannot write to "
                          << SimulatorPorts::announceDir().toStdString() << "\n";
            }
        }
        // Goes to stderr so that stdout carries nothing but the paths.
        std::cerr << (dongles == 1 ? "Simulated OTA dongle ready; open the path above. Ctrl+C ends it.\n"
                                   : "Simulated OTA dongles ready; open the paths above. Ctrl+C ends them.\n");
        int received = 0;
        // Blocks the main thread until one of the three signals comes. Which one does not matter,
        // as they all lead to the same orderly end.
        sigwait(&stop_signals, &received);
    }
    // Stopped before the runners, so no schedule still acts on a dongle whose terminal is closing.
    for (const auto &schedule : running_schedules)
        schedule->stop();
    for (const auto &runner : runners)
        runner->stop();
    return 0;
}
