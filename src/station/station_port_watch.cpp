/*
 * Looks through the serial ports at each timer tick and gives the running station a new slot for
 * every matching dongle that none of its slots owns. poll() filters by USB identity, asks
 * belongsToSlot() about the slots known so far and builds the new slot with slotOf().
 * slotsMatching() uses the same rules to make a list of slots from ports already listed, without a
 * station.
 */
#include "station_port_watch.h"

#include "station.h"

#include <QFileInfo>

#include <algorithm>

// The station is also the QObject parent, so it deletes this watch with itself. Without an
// enumerator of the caller's the system's ports are used.
StationPortWatch::StationPortWatch(Station &station_, QString vid_pid_, std::vector<int> freq_plan,
                                   SerialPortFind::Enumerator enumerator, std::chrono::milliseconds interval)
    : QObject(&station_),
      station(station_),
      vid_pid(std::move(vid_pid_)),
      plan(std::move(freq_plan)),
      enumerate(enumerator ? std::move(enumerator) : SerialPortFind::Enumerator(&SerialPortFind::systemPorts))
{
    timer.setInterval(int(interval.count()));
    connect(&timer, &QTimer::timeout, this, [this] { poll(); });
    // Once the run has ended poll() would add nothing, so the timer stops; a later run needs
    // start() again.
    connect(&station, &Station::finished, this, [this] { stop(); });
}

void StationPortWatch::start()
{
    // The first look comes one interval after this call, not at once.
    timer.start();
}

StationSlotConfig StationPortWatch::slotOf(const SerialPortInfoEntry &port, const std::vector<int> &freq_plan,
                                           std::size_t index)
{
    StationSlotConfig slot;
    // The stable name where there is one; the serial number finds the
    // dongle again after a re-plug.
    slot.port = port.by_id.isEmpty() ? port.device_name : port.by_id;
    slot.serial_number = port.serial_number;
    // The plan repeats: with three frequencies, index 4 takes the entry at 1. An empty plan leaves
    // the frequency unset, so the slot uses the shared one.
    if (!freq_plan.empty())
        slot.freq_mhz = freq_plan[index % freq_plan.size()];
    return slot;
}

std::vector<StationSlotConfig> StationPortWatch::slotsMatching(const QString &vid_pid, const std::vector<int> &freq_plan,
                                                               const QList<SerialPortInfoEntry> &ports)
{
    std::vector<StationSlotConfig> found;
    for (const SerialPortInfoEntry &p : ports) {
        // The index is the count of matches so far, not the place in the port list, so other
        // devices in between use up no frequency of the plan.
        if (p.vidPid().compare(vid_pid, Qt::CaseInsensitive) == 0)
            found.push_back(slotOf(p, freq_plan, found.size()));
    }
    return found;
}

bool StationPortWatch::belongsToSlot(const SerialPortInfoEntry &port, const std::vector<StationSlotConfig> &slot_configs)
{
    // Resolves links, so that a by-id path and the device name it points to compare equal. It is
    // empty when the path does not exist, and two missing paths must not count as the same one.
    const QString real = QFileInfo(port.device_name).canonicalFilePath();
    return std::any_of(slot_configs.begin(), slot_configs.end(), [&](const StationSlotConfig &slot) {
        // Two serial numbers tell two dongles apart even on the same path.
        if (!slot.serial_number.isEmpty() && !port.serial_number.isEmpty())
            return slot.serial_number == port.serial_number;
        return slot.port == port.device_name || (!port.by_id.isEmpty() && slot.port == port.by_id) ||
               (!real.isEmpty() && QFileInfo(slot.port).canonicalFilePath() == real);
    });
}

std::vector<int> StationPortWatch::poll()
{
    std::vector<int> added;
    if (!station.isRunning())
        return added;
    for (const SerialPortInfoEntry &p : enumerate()) {
        // The slot list is asked for anew at each port because addSlot() below extends it.
        if (p.vidPid().compare(vid_pid, Qt::CaseInsensitive) != 0 || belongsToSlot(p, station.slotConfigs()))
            continue;
        const int index = station.addSlot(slotOf(p, plan, station.slotConfigs().size()));
        // Taken up only while the station accepts work; else it stays on the list.
        if (station.isSlotRunning(index))
            added.push_back(index);
    }
    return added;
}
