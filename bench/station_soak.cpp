// A station runs a whole shift: one slot in continuous mode upgrades 1 000
// simulated units (a small image, no pauses) one after another, and this
// process's resident memory, open descriptors and threads are compared
// between unit 100 and unit 1 000.
//
// Each figure is the smallest of the samples taken as the ten units up to
// the mark end, so that an operation's thread that is just ending does not
// count as growth. The simulator runs as a process of its own.
// VESTREL_BENCH_SOAK_UNITS sets fewer units for a smoke run (the first mark
// moves to a tenth of them).
#include "bench_support.h"
#include "station_support.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace {

constexpr int FULL_UNITS = 1000;
constexpr int IMAGE_BYTES = 4096;
constexpr int PACKET_SIZE = 128;
constexpr int SAMPLES = 10;   // units before each mark
constexpr int MAX_ID = 250;   // the units' IDs cycle through 1..MAX_ID

int units()
{
    bool ok = false;
    const int wanted = qEnvironmentVariableIntValue("VESTREL_BENCH_SOAK_UNITS", &ok);
    return ok && wanted >= SAMPLES * 10 ? wanted : FULL_UNITS;
}

long statusField(const char *name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(name) + ':';
    // A /proc file has no size: read it whole, not up to its "end".
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLong();
    }
    return -1;
}

long openFds()
{
    return long(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

struct Sample
{
    long rss_kib = LONG_MAX;
    long fds = LONG_MAX;
    long threads = LONG_MAX;

    void take()
    {
        rss_kib = std::min(rss_kib, statusField("VmRSS"));
        fds = std::min(fds, openFds());
        threads = std::min(threads, statusField("Threads"));
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int total = units();
    const int first_mark = total / 10;

    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("fw.bin"));
    if (!writeImage(image.toStdString(), IMAGE_BYTES))
        return 1;
    QStringList ids;
    for (int i = 0; i < total; ++i)
        ids << QString::number(i % MAX_ID + 1);
    QProcess sim;
    const auto ports = startSimulator(
        sim, {"--schedule", QStringLiteral("1=") + ids.join(','), "--stay-ms", "0", "--gap-ms", "0"}, 1);
    if (!ports) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }

    StationConfig cfg;
    cfg.image_path = image;
    cfg.transfer.tran_size = PACKET_SIZE;
    cfg.transfer.pack_wait = 32;
    cfg.transfer.once_wait_ms = 0;
    cfg.transfer.scan_timeout = 0.05;
    cfg.continuous = true;
    cfg.units = total;
    cfg.removal_windows = 1;
    cfg.refuse_several = false;
    Station station(cfg, slotsOn(*ports));
    Sample early;
    Sample late;
    int done = 0;
    QElapsedTimer clock;
    QObject::connect(&station, &Station::event, [&](const StationEvent &e) {
        if (e.kind != StationEvent::Kind::UnitFinished)
            return;
        ++done;
        if (done > first_mark - SAMPLES && done <= first_mark)
            early.take();
        if (done > total - SAMPLES)
            late.take();
        if (done % 100 == 0) {
            std::printf("%d units, %.1f s\n", done, double(clock.elapsed()) / 1000);
            std::fflush(stdout);
        }
    });
    if (!station.loadImage())
        return 1;
    clock.start();
    station.start();
    const auto result = waitStation(station, 3600 * 1000);
    stopSimulator(sim);
    if (!result) {
        std::fprintf(stderr, "the station did not finish\n");
        return 1;
    }
    std::printf("%d units passed, %d failed in %.1f s (%.0f units per hour)\n", result->passed, result->failed,
                result->duration_s, result->units_per_hour);
    std::printf("at unit %d: %ld KiB, %ld descriptors, %ld threads; at unit %d: %ld KiB, %ld descriptors, %ld threads\n",
                first_mark, early.rss_kib, early.fds, early.threads, total, late.rss_kib, late.fds, late.threads);
    std::printf("rss_growth_kib: %ld\n", late.rss_kib - early.rss_kib);
    std::printf("fd_growth: %ld\n", late.fds - early.fds);
    std::printf("thread_growth: %ld\n", late.threads - early.threads);
    return result->passed == total ? 0 : 1;
}
