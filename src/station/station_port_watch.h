#pragma once

#include "serial_port_find.h"
#include "station_types.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <vector>

class Station;

// Dongles of one USB identity (VID:PID) plugged in while a station runs:
// the system's ports are listed at a steady pace on the station's thread
// (never on a slot's worker), and a port of that identity that belongs to
// no slot yet joins the station as a new slot. A dongle that comes back
// after it was lost is its slot's own (the same USB serial number or
// by-id path): that slot reopens it, it does not join again.
class StationPortWatch : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds DEFAULT_INTERVAL{1000};

    StationPortWatch(Station &station, QString vid_pid, std::vector<int> freq_plan,
                     SerialPortFind::Enumerator enumerator = {}, std::chrono::milliseconds interval = DEFAULT_INTERVAL);

    // Watches until the station's run ends.
    void start();
    void stop() { timer.stop(); }
    bool isWatching() const { return timer.isActive(); }

    // The slot a port of the identity becomes: by its stable name where it
    // has one, found again by its serial number, with the plan's frequency
    // for the slot at `index` (the plan wraps).
    static StationSlotConfig slotOf(const SerialPortInfoEntry &port, const std::vector<int> &freq_plan, std::size_t index);
    // Every present port of the identity, as slots from index 0.
    static std::vector<StationSlotConfig> slotsMatching(const QString &vid_pid, const std::vector<int> &freq_plan,
                                                        const QList<SerialPortInfoEntry> &ports);
    // Whether `port` is the dongle of one of `slot_configs`.
    static bool belongsToSlot(const SerialPortInfoEntry &port, const std::vector<StationSlotConfig> &slot_configs);

    // Lists the ports once and adds the new ones; the indexes of the slots added.
    std::vector<int> poll();

private:
    Station &station;
    const QString vid_pid;
    const std::vector<int> plan;
    const SerialPortFind::Enumerator enumerate;
    QTimer timer;
};
