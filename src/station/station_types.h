#pragma once

#include "ota_events.h"
#include "pg_record_store.h"
#include "serial_port_find.h"

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The transfer settings every slot shares unless it overrides them.
struct StationTransfer
{
    int sector = 4096;       // bytes
    int tran_size = 250;     // data bytes per packet
    int pack_wait = 32;      // packets between two pauses
    int once_wait_ms = 50;   // ms per pause
    int scan_mode = 0;       // 0 single device, 1 multi-device
    double scan_timeout = 0.5; // s, one scan window
};

// What one slot changes of the shared settings.
struct StationTransferOverride
{
    std::optional<int> sector;
    std::optional<int> tran_size;
    std::optional<int> pack_wait;
    std::optional<int> once_wait_ms;
    std::optional<int> scan_mode;
    std::optional<double> scan_timeout;

    StationTransfer applyTo(StationTransfer base) const;
};

struct StationRf
{
    int power_dbm = 0;
    int freq_mhz = 2510;
    // 71 76 41 29, made out of line: GCC 12 takes an inlined copy of the
    // constant list for a read of uninitialised memory (-Wmaybe-uninitialized).
    std::vector<std::uint8_t> addr = defaultAddr();

    static std::vector<std::uint8_t> defaultAddr();
};

struct StationSlotConfig
{
    // A device path (/dev/ttyUSB0, a /dev/serial/by-id link, a pty) or a
    // port name; the slot reopens the same name when the dongle comes back.
    QString port;
    // When set, the dongle is found by its USB serial number instead, on
    // whatever port it appears after a re-plug.
    QString serial_number;
    int baud = 115200;
    std::optional<int> power_dbm;
    std::optional<int> freq_mhz;
    std::optional<std::vector<std::uint8_t>> addr;
    StationTransferOverride transfer;
};

class RecordKeeper;

// Where a station records its units: every unit of every slot is an attempt.
struct StationRecords
{
    // The records file; the line database's options go with it.
    QString file;
    std::optional<PgConnectionOptions> line;
    // A front end's own keeper, shared with its other attempts (its writer,
    // its sender); when set, `file` and `line` are its own.
    std::shared_ptr<RecordKeeper> keeper;
    QString station; // empty: this PC's host name
    QString operator_name;

    bool enabled() const { return keeper || !file.isEmpty(); }
};

struct StationConfig
{
    QString image_path;
    StationRf rf;
    StationTransfer transfer;
    // Loop per slot: find a unit, upgrade it, wait until it is removed.
    bool continuous = false;
    // Continuous: units for the whole station, 0 until stopped.
    int units = 0;
    // Multi-device mode: devices that must answer before an upgrade starts.
    int expect = 1;
    // Upgrade only this device ID; scan until it answers.
    std::optional<int> device;
    // Single-device mode: no upgrade while more than one device answers.
    bool refuse_several = true;
    // A unit is gone after this many scan windows without an answer.
    int removal_windows = 3;
    // How often a lost slot looks for its dongle again.
    double reopen_interval_s = 0.2;
    // Lists the system's ports for the slots found by serial number; empty:
    // the system's own list. Called on the slots' workers.
    SerialPortFind::Enumerator enumerator;
    // Optional: a listener of a slot's engine reports (stages, devices,
    // resends, progress), for a log of the slot's own. Called on the slot's
    // worker when it starts; the listener is called there too.
    std::function<std::shared_ptr<OtaEventListener>(int slot)> slot_listener;
    // Nothing is recorded unless a file or a keeper is set.
    StationRecords records;
};

enum class StationSlotState {
    Idle,
    Opening,
    Scanning,
    Upgrading,
    WaitingRemoval,
    Lost,
    Finished,
};

// One unit's end in a slot.
struct StationUnitOutcome
{
    int unit = 0; // 1.. within the slot
    std::optional<int> device_id;
    std::vector<std::uint8_t> devices;
    OtaResult result = OtaResult::Failure;
    OtaReason reason = OtaReason::None;
    std::optional<OtaStage> stage;
    double duration_s = 0;
};

// Everything a slot reports, tagged with the slot it came from.
struct StationEvent
{
    enum class Kind {
        State,        // the slot's state changed
        Stage,        // an engine stage started (result unset) or ended
        Progress,     // transfer progress, in whole percent steps
        Refused,      // several devices answered, or not the chosen one alone
        UnitFinished, // outcome set
        Lost,         // the dongle vanished
        Reopened,     // the dongle is back and configured
        Resend,       // a check pass found packets missing (resend set)
        Joined,       // a dongle plugged in while the station runs became this new slot
    };

    Kind kind = Kind::State;
    int slot = 0;
    QString port;
    StationSlotState state = StationSlotState::Idle;
    std::optional<OtaStage> stage;
    std::optional<OtaResult> result;
    OtaReason reason = OtaReason::None;
    std::vector<std::uint8_t> devices;
    int percent = 0;
    long long bytes_sent = 0;
    long long bytes_total = 0;
    StationUnitOutcome outcome;
    // Stage: the engine's own report of the start (started) or the end
    // (ended), for a front end that shows every detail.
    std::optional<OtaStageStart> started;
    std::optional<OtaStageEnd> ended;
    std::optional<OtaResendPass> resend;
};

struct StationSlotResult
{
    int slot = 0;
    QString port;
    int passed = 0;
    int failed = 0;
    int refused = 0;
    int lost_count = 0;        // times the dongle vanished
    bool lost_at_end = false;  // the slot ended without its dongle
    bool joined = false;       // added while the station ran (a newly plugged dongle)
    StationSlotState state = StationSlotState::Idle;
    std::vector<StationUnitOutcome> outcomes;
};

// What a station's run left in the records.
struct StationRecordsResult
{
    QString file;
    int attempts = 0; // recorded by this run
    QString error;    // a write failed: the first failure
    std::optional<int> pending; // with a line database: records still waiting for it
    QString line_error;
};

struct StationResult
{
    std::vector<StationSlotResult> slot_results;
    int passed = 0;
    int failed = 0;
    bool stopped = false;
    double duration_s = 0;
    double units_per_hour = 0;
    std::optional<StationRecordsResult> records; // when the station records
};

namespace StationNames {
const char *stateName(StationSlotState state);
const char *kindName(StationEvent::Kind kind);
} // namespace StationNames

Q_DECLARE_METATYPE(StationEvent)
Q_DECLARE_METATYPE(StationResult)
