#pragma once

// Shared by the station benchmarks: the simulator as a process of its own
// (so that this process's CPU time, memory, descriptors and threads are the
// station's alone), an image file, and a station run to its end.

#include "station.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <optional>

// Starts vestrel-dongle-sim with `args`; the ports it serves, or nothing.
inline std::optional<QStringList> startSimulator(QProcess &sim, const QStringList &args, int dongles)
{
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(QStringLiteral(VESTREL_DONGLE_SIM_PATH), args);
    if (!sim.waitForStarted(10000))
        return std::nullopt;
    QStringList ports;
    while (ports.size() < dongles && sim.waitForReadyRead(10000)) {
        while (sim.canReadLine())
            ports << QString::fromUtf8(sim.readLine()).trimmed();
    }
    if (ports.size() != dongles)
        return std::nullopt;
    return ports;
}

inline void stopSimulator(QProcess &sim)
{
    sim.terminate();
    if (!sim.waitForFinished(10000))
        sim.kill();
    sim.waitForFinished(10000);
}

inline std::vector<StationSlotConfig> slotsOn(const QStringList &ports)
{
    std::vector<StationSlotConfig> slot_configs;
    for (const QString &p : ports) {
        StationSlotConfig s;
        s.port = p;
        slot_configs.push_back(s);
    }
    return slot_configs;
}

// Runs the started station until it has finished; its result.
inline std::optional<StationResult> waitStation(Station &station, int timeout_ms)
{
    std::optional<StationResult> result;
    QEventLoop loop;
    QObject::connect(&station, &Station::finished, &loop, [&](const StationResult &r) {
        result = r;
        loop.quit();
    });
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    loop.exec();
    return result;
}
