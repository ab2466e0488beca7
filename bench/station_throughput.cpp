// What a station of several dongles gives over one: 1, 2, 4 and 8 slots
// upgrade the same image against simulated dongles paced at the wire speed
// of 1 500 000 baud, with the default pauses.
//
// station_efficiency_8: aggregate throughput with 8 slots divided by
// 8 × the throughput of one slot. Throughput counts the image bytes of every
// slot over the time from the first upgrade's start to the last one's end.
//
// station_cpu_per_slot_fraction: this process's CPU time (the station alone:
// the simulator runs as a process of its own) during the 8-slot upgrades,
// per slot, divided by one upgrade's time on the wire.
//
// Pinned to one CPU where the system allows it, the simulator too; rounds
// interleave the slot counts, the figures are medians.
// VESTREL_BENCH_STATION_KIB sets a smaller image for a smoke run.
#include "bench_support.h"
#include "station_support.h"

#include <QTemporaryDir>

#include <cstdio>
#include <map>

#include <sys/resource.h>

namespace {

constexpr int FULL_IMAGE_KIB = 128;
constexpr int PACKET_SIZE = 250;   // data bytes per packet
constexpr int WIRE_BAUD = 1500000; // bit/s
constexpr int BITS_PER_BYTE = 10;  // start, 8 data, stop
constexpr int PACKET_FRAME_EXTRA = 4; // command, two index bytes, sum
constexpr int PACKET_REPLY = 3;       // bytes
constexpr int PACKETS_PER_PAUSE = 32; // the settings' default
constexpr int PAUSE_MS = 50;          // the settings' default
constexpr int ROUNDS = 3;
constexpr int SLOT_COUNTS[] = {1, 2, 4, 8};
constexpr int MAX_SLOTS = 8;

int imageKib()
{
    bool ok = false;
    const int wanted = qEnvironmentVariableIntValue("VESTREL_BENCH_STATION_KIB", &ok);
    return ok && wanted > 0 ? wanted : FULL_IMAGE_KIB;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Run
{
    double seconds = -1; // first upgrade start to last unit end
    double cpu_s = 0;
};

Run runStation(const QString &image, const QStringList &ports, int slot_count)
{
    StationConfig cfg;
    cfg.image_path = image;
    cfg.transfer.tran_size = PACKET_SIZE;
    cfg.transfer.pack_wait = PACKETS_PER_PAUSE;
    cfg.transfer.once_wait_ms = PAUSE_MS;
    cfg.refuse_several = false;
    Station station(cfg, slotsOn(ports.mid(0, slot_count)));
    QElapsedTimer clock;
    std::optional<qint64> first_upgrade_ns;
    qint64 last_end_ns = 0;
    double cpu_at_first = 0;
    QObject::connect(&station, &Station::event, [&](const StationEvent &e) {
        if (e.kind == StationEvent::Kind::State && e.state == StationSlotState::Upgrading && !first_upgrade_ns) {
            first_upgrade_ns = clock.nsecsElapsed();
            cpu_at_first = cpuSeconds();
        }
        if (e.kind == StationEvent::Kind::UnitFinished)
            last_end_ns = clock.nsecsElapsed();
    });
    Run run;
    if (!station.loadImage())
        return run;
    clock.start();
    if (!station.start())
        return run;
    const auto result = waitStation(station, 600000);
    if (!result || result->passed != slot_count || !first_upgrade_ns)
        return run;
    run.cpu_s = cpuSeconds() - cpu_at_first;
    run.seconds = double(last_end_ns - *first_upgrade_ns) / 1e9;
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    std::string why_not;
    const std::optional<int> cpu = pinToOneCpu(why_not);
    QCoreApplication app(argc, argv);
    printMachine(cpu, why_not, " (the simulator too)");

    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("fw.bin"));
    const int image_bytes = imageKib() * 1024;
    if (!writeImage(image.toStdString(), image_bytes))
        return 1;
    QProcess sim;
    const auto ports = startSimulator(
        sim, {"--dongles", QString::number(MAX_SLOTS), "--wire-baud", QString::number(WIRE_BAUD)}, MAX_SLOTS);
    if (!ports) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }

    std::map<int, std::vector<double>> throughput; // bytes/s by slot count
    std::vector<double> efficiency;
    std::vector<double> cpu_fraction;
    const int packets = (image_bytes + PACKET_SIZE - 1) / PACKET_SIZE;
    const double wire_s = double(packets) * (PACKET_SIZE + PACKET_FRAME_EXTRA + PACKET_REPLY) * BITS_PER_BYTE / WIRE_BAUD;
    for (int round = 0; round < ROUNDS; ++round) {
        std::map<int, double> this_round;
        for (const int slot_count : SLOT_COUNTS) {
            const Run run = runStation(image, *ports, slot_count);
            if (run.seconds <= 0) {
                std::fprintf(stderr, "the station of %d slot_count did not upgrade every unit\n", slot_count);
                stopSimulator(sim);
                return 1;
            }
            this_round[slot_count] = double(slot_count) * image_bytes / run.seconds;
            throughput[slot_count].push_back(this_round[slot_count]);
            if (slot_count == MAX_SLOTS)
                cpu_fraction.push_back(run.cpu_s / slot_count / wire_s);
            std::printf("round %d: %d slot(s) %.3f s, %.1f KiB/s in all, CPU %.3f s\n", round + 1, slot_count,
                        run.seconds, this_round[slot_count] / 1024, run.cpu_s);
            std::fflush(stdout);
        }
        efficiency.push_back(this_round[MAX_SLOTS] / (MAX_SLOTS * this_round[1]));
    }
    stopSimulator(sim);

    std::printf("%d rounds, %d KiB image, %d packets of %d bytes, wire time per upgrade %.4f s\n", ROUNDS,
                image_bytes / 1024, packets, PACKET_SIZE, wire_s);
    for (const int slot_count : SLOT_COUNTS)
        std::printf("throughput with %d slot(s): median %.1f KiB/s\n", slot_count, quartiles(throughput[slot_count]).median / 1024);
    std::printf("station_efficiency_8: %.4f\n", quartiles(efficiency).median);
    std::printf("station_cpu_per_slot_fraction: %.5f\n", quartiles(cpu_fraction).median);
    return 0;
}
