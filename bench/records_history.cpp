// The records at a line's scale: a file of 1 000 000 attempts, the time of
// `vestrel-ota-cli history --summary` over it (the program as a user runs it)
// and the cost of recording one upgrade (begin, the scan's devices, the end)
// in that file. Prints figures only; the last lines are `name: value`.
// VESTREL_BENCH_RECORDS sets a smaller file for a smoke run.
#include "attempt_recorder.h"
#include "bench_support.h"
#include "record_sample.h"
#include "sqlite_record_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>

namespace {

// CPU seconds (user and system) of the waited-for child processes so far.
double childrenCpuSeconds()
{
    // RUSAGE_CHILDREN covers only children that have ended and been waited for, so a run's share
    // is the difference between a reading before its start and one after waitForFinished().
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

constexpr int FULL_RECORDS = 1000000;
constexpr int BATCH = 20000;       // records per transaction while filling
constexpr int DAYS = 90;
constexpr int IMAGES = 4;
constexpr int SUMMARY_RUNS = 5;
constexpr int RECORDED_UPGRADES = 200;
constexpr qint64 FIRST_START_MS = 1772323200000; // 2026-03-01T00:00:00Z
constexpr qint64 DAY_MS = 24LL * 60 * 60 * 1000;

int recordCount()
{
    // An unset, non-numeric, zero or negative value falls back to the full count.
    bool ok = false;
    const int wanted = qEnvironmentVariableIntValue("VESTREL_BENCH_RECORDS", &ok);
    return ok && wanted > 0 ? wanted : FULL_RECORDS;
}

// Builds the finished sample attempt `n` of `records`. Each call draws a new id, so calling it
// again with the same `n` gives a record of its own.
UpgradeRecord attempt(int n, int records)
{
    UpgradeRecord r;
    r.id = QUuid::createUuid();
    // Spreads the starts evenly over the 90 days: with 1 000 000 records they lie 7 776 ms apart.
    // The product is formed in 64 bits before the division, since dividing first would round the
    // step; at full size it stays below 7.8e15.
    const qint64 start = FIRST_START_MS + (static_cast<qint64>(n) * DAYS * DAY_MS) / records;
    r.started_utc = QDateTime::fromMSecsSinceEpoch(start, Qt::UTC);
    r.station = QStringLiteral("line-%1").arg(n % 6);
    r.front_end = QStringLiteral("station");
    r.port = QStringLiteral("/dev/ttyUSB%1").arg(n % 6);
    fillLineSettings(r);
    // The image changes every 1 000 attempts and cycles through four: attempt 3 999 has image 3,
    // attempt 4 000 image 0 again. The name and the hash's repeated letter both follow from it, so
    // they agree.
    const int image = (n / 1000) % IMAGES;
    r.image_name = QStringLiteral("fw-%1.bin").arg(image);
    r.image_bytes = 120000;
    r.image_sha256 = QString(64, QLatin1Char(static_cast<char>('a' + image)));
    // One attempt in 50 fails, starting with attempt 0; the device's outcome, the result and the
    // reason all follow this flag.
    const bool passed = n % 50 != 0;
    r.devices = {{n % 256, passed ? QStringLiteral("verified") : QStringLiteral("failed"), std::nullopt, std::nullopt}};
    r.result = passed ? RecordResult::Success : RecordResult::Failure;
    r.reason = passed ? RecordReason::None : RecordReason::MissingPackets;
    r.duration_ms = 25000 + (n * 7919) % 10000;
    r.ended_utc = r.started_utc.addMSecs(*r.duration_ms);
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir data;
    const QString file = data.filePath(QStringLiteral("vestrel-ota/records.sqlite"));
    SqliteRecordStore store(file);
    if (!data.isValid() || !store.open()) {
        std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(file), qPrintable(store.lastError()));
        return 1;
    }

    const int records = recordCount();
    QElapsedTimer clock;
    clock.start();
    for (int first = 0; first < records; first += BATCH) {
        std::vector<UpgradeRecord> batch;
        batch.reserve(BATCH);
        // The last batch may be short: 50 000 records go in as 20 000, 20 000 and 10 000.
        for (int n = first; n < std::min(first + BATCH, records); ++n)
            batch.push_back(attempt(n, records));
        // The ids are new, so the count inserted must equal the batch size. An empty optional
        // compares unequal too, so an error and a skipped record both stop the run.
        if (store.insertIfAbsent(batch) != std::optional<int>(static_cast<int>(batch.size()))) {
            std::fprintf(stderr, "filling failed: %s\n", qPrintable(store.lastError()));
            return 1;
        }
    }
    std::printf("filled %d records in %.1f s\n", records, static_cast<double>(clock.elapsed()) / 1000.0);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Points the child at the temporary directory, where vestrel-ota/records.sqlite was just
    // filled, instead of the user's own data.
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
    std::vector<double> summary_s;
    std::vector<double> summary_cpu_s;
    for (int run = 0; run < SUMMARY_RUNS; ++run) {
        QProcess cli;
        cli.setProcessEnvironment(env);
        const double cpu_before = childrenCpuSeconds();
        // Restarted before start(), so the wall time includes launching the program and its exit,
        // as a user would wait for it.
        clock.restart();
        cli.start(QStringLiteral(VESTREL_CLI_PATH), {QStringLiteral("history"), QStringLiteral("--summary")});
        if (!cli.waitForFinished(120000) || cli.exitCode() != 0) {
            std::fprintf(stderr, "history --summary failed: %s\n", cli.readAllStandardError().constData());
            return 1;
        }
        // Both figures are taken before the output is read and counted, which keeps that work out
        // of them.
        summary_s.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        summary_cpu_s.push_back(childrenCpuSeconds() - cpu_before);
        const int lines = cli.readAllStandardOutput().count('\n');
        std::printf("history --summary run %d: %.3f s (%.3f s CPU), %d lines\n", run + 1, summary_s.back(),
                    summary_cpu_s.back(), lines);
    }

    // The upgrade's side of recording (what it waits for) and the writer
    // thread's (the synced writes behind it), timed apart.
    AttemptRecorder recorder(store);
    std::vector<double> wait_ms;
    std::vector<double> write_ms;
    // Reuses the first sample attempts, but under new ids, so these are additional records in the
    // already filled file.
    for (int n = 0; n < RECORDED_UPGRADES; ++n) {
        UpgradeRecord r = attempt(n, records);
        // Turns the finished sample back into one that has just begun: running, with no end,
        // duration or devices. The outcomes are copied first because the completed record needs
        // them again.
        r.result = RecordResult::Running;
        r.ended_utc.reset();
        r.duration_ms.reset();
        const std::vector<DeviceOutcome> outcomes = r.devices;
        r.devices.clear();
        // The wait covers begin, update and complete together, along with the small record changes
        // between them.
        clock.restart();
        recorder.begin(r);
        r.devices = {{outcomes.front().device_id, QStringLiteral("found"), std::nullopt, std::nullopt}};
        recorder.update(r);
        r.devices = outcomes;
        r.finish(RecordResult::Success, RecordReason::None);
        recorder.complete(r);
        wait_ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        // The clock starts again once complete() has returned, so the second figure is the time
        // spent in flush() alone. Flushing in every pass also keeps one upgrade's writing out of
        // the next one's wait.
        clock.restart();
        const bool ok = recorder.flush();
        write_ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        if (!ok) {
            std::fprintf(stderr, "recording failed: %s\n", qPrintable(recorder.lastError()));
            return 1;
        }
    }
    // With five runs the quartiles fall on real samples, the second and fourth smallest. With 200
    // upgrades q1 sits at position 0.25 × 199 = 49.75, three quarters of the way from the 50th
    // smallest value to the 51st.
    const Quartiles s = quartiles(summary_s);
    const Quartiles w = quartiles(wait_ms);
    const Quartiles d = quartiles(write_ms);
    std::printf("history --summary over %d records: quartiles %.3f %.3f s (target under 1 s)\n", records, s.q1,
                s.q3);
    std::printf("recording one upgrade: the upgrade waits quartiles %.3f %.3f ms (target under 5 ms); the writer "
                "thread then syncs it to disk in quartiles %.2f %.2f ms (3 commits, 2 synced)\n",
                w.q1, w.q3, d.q1, d.q3);
    // On a shared machine the CPU time tells more than the wall time.
    std::printf("history_summary_cpu_s: %.3f\n", quartiles(summary_cpu_s).median);
    std::printf("history_summary_s: %.3f\n", s.median);
    std::printf("record_write_per_upgrade_ms: %.2f\n", d.median);
    std::printf("record_wait_per_upgrade_ms: %.3f\n", w.median);
    return 0;
}
