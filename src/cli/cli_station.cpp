/*
 * Runs the station command from its arguments to its exit code. parse() turns the arguments, with
 * an optional station file beneath them, into a station configuration and a list of slots; run()
 * adds the ports found by USB identity, loads the image and starts a Station. From then on the
 * event loop drives the run: a station event goes to one of three printers (JSON lines, a redrawn
 * terminal view or plain text), and the finished signal fixes the exit code, prints the result and
 * ends the loop. The JSON and terminal printers keep state per slot, indexed by slot number, and
 * grow when a dongle joins.
 */
#include "cli_station.h"

#include "cli_input_check.h"
#include "cli_json_lines.h"
#include "cli_log_printer.h"
#include "cli_signal_watcher.h"
#include "cli_upgrade_recording.h"
#include "language_control.h"
#include "language_string_dict.h"
#include "record_paths.h"
#include "record_table.h"
#include "simulator_ports.h"
#include "station.h"
#include "station_file.h"
#include "station_port_watch.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>


namespace {

constexpr const char *PROGRAM = "vestrel-ota-cli";
constexpr int RF_ADDR_BYTES = 4;

// Flushed after every line, because stdout into a pipe is buffered in blocks and a program reading
// the stream would get the events late.
void printLine(std::FILE *stream, const QString &text)
{
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stream);
    std::fflush(stream);
}

using Json = CliJson::Json;

// The station's options that take one whole number: its range, what it is
// (for the message) and where it goes.
struct WholeOption
{
    const char *name;
    int min;
    int max;
    const char *what;
    void (*set)(StationConfig &station, int value);
};

// Returns an entry of a table that lives as long as the program, or null for an option it does not
// hold; parse() relies on the null to try its remaining options. A new whole-number option needs
// only a row here and its line in the help text.
const WholeOption *wholeOption(const QString &name)
{
    static const WholeOption table[] = {
        {"--units", 1, 1000000000, "a count of units", [](StationConfig &s, int n) { s.units = n; }},
        {"--device", 0, 255, "a device ID (0..255)", [](StationConfig &s, int n) { s.device = n; }},
        {"--expect", 1, 255, "a count of devices", [](StationConfig &s, int n) { s.expect = n; }},
        {"--tran-size", 1, 255, "a packet size (1..255)", [](StationConfig &s, int n) { s.transfer.tran_size = n; }},
        {"--pack-wait", 1, 65535, "a packet count", [](StationConfig &s, int n) { s.transfer.pack_wait = n; }},
        {"--pause-ms", 0, 60000, "a pause in ms", [](StationConfig &s, int n) { s.transfer.once_wait_ms = n; }},
        {"--sector", 1, 1 << 20, "a sector size", [](StationConfig &s, int n) { s.transfer.sector = n; }},
        {"--freq", 0, 0xFFFF, "a frequency in MHz", [](StationConfig &s, int n) { s.rf.freq_mhz = n; }},
        {"--power", -128, 127, "a power in dBm", [](StationConfig &s, int n) { s.rf.power_dbm = n; }},
        {"--removal-windows", 1, 1000, "a count of scan windows", [](StationConfig &s, int n) { s.removal_windows = n; }},
    };
    for (const WholeOption &o : table) {
        if (name == QLatin1String(o.name))
            return &o;
    }
    return nullptr;
}

Json devicesJson(const std::vector<std::uint8_t> &devices)
{
    // Started as an array so that no devices are written as [], where a default value would be
    // written as null.
    Json list = Json::array();
    for (const std::uint8_t id : devices)
        list.push_back(int(id));
    return list;
}

Json outcomeJson(const StationUnitOutcome &o)
{
    Json j{{"unit", o.unit},
           {"result", CliJson::resultName(o.result)},
           {"reason", CliJson::reasonName(o.reason)},
           {"devices", devicesJson(o.devices)},
           {"duration_s", RecordTable::rounded(o.duration_s, CliJson::SECONDS_DECIMALS)}};
    // Written as null when unknown, so that each outcome has the same keys.
    j["device_id"] = o.device_id ? Json(*o.device_id) : Json(nullptr);
    j["stage"] = o.stage ? Json(CliJson::stageName(*o.stage)) : Json(nullptr);
    return j;
}

// The station's lines: those of the upgrade's stream (stage, stage_end,
// resend, progress) as `upgrade --json` writes them, and the station's own
// (slot_state, refused, unit, lost, reopened, slot_joined, station_result); every one
// but the result tagged with the slot and its port.
class StationJsonLines
{
public:
    // A negative count is raised to 0, since it would turn into a huge size. The language is set
    // to English here, so the titles and result words of the stream do not follow the user's
    // language.
    explicit StationJsonLines(int slot_count) : facts(std::size_t(std::max(0, slot_count)))
    {
        language.load(language_string_dict());
        language.setMode(ENGLISH);
    }

    // Updates the slot's facts and builds the line for one event. The result is empty for a slot
    // that is not known, and for a stage or resend event that carries no details; the caller
    // prints nothing then.
    std::optional<Json> lineOf(const StationEvent &e)
    {
        // A joined dongle may get a number past the end: with 2 slots known, slot 2 grows the list
        // to 3. Other events never grow it.
        if (e.kind == StationEvent::Kind::Joined && e.slot >= 0 && std::size_t(e.slot) >= facts.size())
            facts.resize(std::size_t(e.slot) + 1);
        if (e.slot < 0 || std::size_t(e.slot) >= facts.size())
            return std::nullopt;
        // Taken after the resize, which may move the elements and would leave an earlier reference
        // dangling.
        CliJson::StageFacts &f = facts[std::size_t(e.slot)];
        std::optional<Json> j;
        switch (e.kind) {
        case StationEvent::Kind::State:
            j = CliJson::line("slot_state");
            (*j)["state"] = StationNames::stateName(e.state);
            break;
        case StationEvent::Kind::Stage:
            if (e.started) {
                if (e.started->stage == OtaStage::SingleCheck) {
                    f.expected_id = e.started->device_id;
                    f.image_sum = e.started->image_sum;
                } else if (e.started->stage == OtaStage::CheckResend) {
                    // The facts outlive a unit, so passes left from an earlier run of this stage
                    // are dropped before new ones are added.
                    f.passes.clear();
                } else if (e.started->stage == OtaStage::Transfer) {
                    // Otherwise a transfer that ends before its first progress event would still
                    // have the previous transfer's byte count in its facts.
                    f.bytes_sent = 0;
                }
                j = CliJson::stageStarted(*e.started, title(e.started->stage));
            } else if (e.ended) {
                // The words of the log's result line; a station keeps no log times.
                const QString words = language.getStr(
                    QLatin1String(e.ended->result == OtaResult::Success ? "success" : "fail"));
                j = CliJson::stageFinished(*e.ended, f, words, std::nullopt, std::nullopt);
            }
            break;
        case StationEvent::Kind::Resend:
            if (e.resend) {
                f.passes.push_back(*e.resend);
                j = CliJson::resendPass(*e.resend);
            }
            break;
        case StationEvent::Kind::Progress:
            f.bytes_sent = e.bytes_sent;
            f.bytes_total = e.bytes_total;
            j = CliJson::line("progress");
            (*j)["stage"] = CliJson::stageName(OtaStage::Transfer);
            (*j)["value"] = double(e.bytes_sent);
            (*j)["max"] = double(e.bytes_total);
            (*j)["percent"] = e.percent;
            break;
        case StationEvent::Kind::Refused:
            j = CliJson::line("refused");
            (*j)["devices"] = devicesJson(e.devices);
            break;
        case StationEvent::Kind::UnitFinished:
            j = CliJson::line("unit");
            (*j)["outcome"] = outcomeJson(e.outcome);
            break;
        case StationEvent::Kind::Lost:
            j = CliJson::line("lost");
            break;
        case StationEvent::Kind::Reopened:
            j = CliJson::line("reopened");
            break;
        case StationEvent::Kind::Joined:
            j = CliJson::line("slot_joined");
            break;
        }
        if (j) {
            (*j)["slot"] = e.slot;
            (*j)["port"] = e.port.toStdString();
        }
        return j;
    }

private:
    static constexpr int ENGLISH = 1;

    QString title(OtaStage stage) const { return language.getStr(QLatin1String(OtaCodes::stageKey(stage))); }

    LanguageControl language;
    std::vector<CliJson::StageFacts> facts; // per slot, from its stage events
};

// The units' records and how many wait for the line database.
Json recordsJson(const std::optional<StationRecordsResult> &records)
{
    // A run without records shows null for the whole object, which differs from an object with 0
    // attempts.
    if (!records)
        return nullptr;
    Json j{{"file", records->file.toStdString()}, {"attempts", records->attempts}};
    if (!records->error.isEmpty())
        j["error"] = records->error.toStdString();
    // Tests whether a count is there, not whether it is above zero: 0 waiting records are written
    // as 0.
    if (records->pending)
        j["pending"] = *records->pending;
    if (!records->line_error.isEmpty())
        j["line_error"] = records->line_error.toStdString();
    return j;
}

// The exit code is passed in, so that the line names the same code the process returns.
Json resultJson(const StationResult &r, int exit_code)
{
    Json slot_list = Json::array();
    for (const StationSlotResult &s : r.slot_results) {
        Json outcomes = Json::array();
        for (const StationUnitOutcome &o : s.outcomes)
            outcomes.push_back(outcomeJson(o));
        slot_list.push_back({{"slot", s.slot},
                             {"port", s.port.toStdString()},
                             {"passed", s.passed},
                             {"failed", s.failed},
                             {"refused", s.refused},
                             {"lost_count", s.lost_count},
                             {"lost", s.lost_at_end},
                             {"joined", s.joined},
                             {"outcomes", outcomes}});
    }
    Json j = CliJson::line("station_result");
    j["slots"] = slot_list;
    j["passed"] = r.passed;
    j["failed"] = r.failed;
    j["stopped"] = r.stopped;
    j["units_per_hour"] = RecordTable::rounded(r.units_per_hour, 1);
    j["duration_s"] = RecordTable::rounded(r.duration_s, CliJson::SECONDS_DECIMALS);
    j["exit_code"] = exit_code;
    j["records"] = recordsJson(r.records);
    return j;
}

// One line of text for an event, shared by the plain output and by the lines the terminal view
// leaves standing. Stage and Resend yield an empty string, which the plain output takes as nothing
// to print.
QString eventText(const StationEvent &e)
{
    QString text = QStringLiteral("slot %1 %2: ").arg(e.slot).arg(e.port);
    switch (e.kind) {
    case StationEvent::Kind::State:
        return text + QLatin1String(StationNames::stateName(e.state));
    case StationEvent::Kind::Progress:
        return text + QStringLiteral("%1%").arg(e.percent);
    case StationEvent::Kind::Refused: {
        QStringList ids;
        for (const std::uint8_t id : e.devices)
            ids << QString::number(id);
        return text + QStringLiteral("refused: several devices answered (%1)").arg(ids.join(QStringLiteral(", ")));
    }
    case StationEvent::Kind::UnitFinished:
        return text
               + QStringLiteral("unit %1 %2%3%4")
                     .arg(e.outcome.unit)
                     .arg(QLatin1String(OtaCodes::resultName(e.outcome.result)))
                     .arg(e.outcome.device_id ? QStringLiteral(", device %1").arg(*e.outcome.device_id) : QString())
                     .arg(e.outcome.result == OtaResult::Success
                              ? QString()
                              : QStringLiteral(" (%1)").arg(QLatin1String(OtaCodes::reasonName(e.outcome.reason))));
    case StationEvent::Kind::Lost:
        return text + QStringLiteral("dongle lost");
    case StationEvent::Kind::Reopened:
        return text + QStringLiteral("dongle back");
    case StationEvent::Kind::Joined:
        return text + QStringLiteral("dongle joined");
    case StationEvent::Kind::Stage:
    case StationEvent::Kind::Resend:
        break;
    }
    return QString();
}

// On a terminal: one line per slot, redrawn in place (state, device IDs,
// %, KiB/s, time left, units so far); what must stay on the screen (a
// unit's end, a lost dongle) is printed above them.
class StationTerminalView
{
public:
    // Takes the rows in the order of the slots, because events address them by index, and draws
    // them at once so that drawn_rows is right before the first event.
    explicit StationTerminalView(const std::vector<StationSlotConfig> &slot_configs)
    {
        for (const StationSlotConfig &c : slot_configs) {
            Row row;
            row.port = c.port;
            rows.push_back(row);
        }
        redraw({});
    }

    void onEvent(const StationEvent &e)
    {
        if (e.kind == StationEvent::Kind::Joined && e.slot >= 0 && std::size_t(e.slot) >= rows.size()) {
            rows.resize(std::size_t(e.slot) + 1);
            rows.back().port = e.port;
        }
        if (e.slot < 0 || std::size_t(e.slot) >= rows.size())
            return;
        Row &row = rows[std::size_t(e.slot)];
        QStringList above;
        // Only progress may clear this. The cases that fill above leave it true, so no lasting
        // line is lost to the redraw limit.
        bool now = true;
        switch (e.kind) {
        case StationEvent::Kind::State:
            row.state = e.state;
            // rowText() shows percent, speed and time left only while percent is 0 or more, so -1
            // hides all three.
            if (e.state != StationSlotState::Upgrading)
                row.percent = -1;
            break;
        case StationEvent::Kind::Stage:
            if (e.started && e.started->stage == OtaStage::Transfer) {
                // Restarted for each transfer, so the speed is an average since that transfer
                // began, not since the slot started.
                row.transfer.start();
                row.percent = 0;
                row.kib_s = 0;
                row.left_s = -1;
            } else if (e.ended && e.ended->stage == OtaStage::Scan && !e.ended->devices.empty()) {
                // Replaced only by a scan that found something: an empty scan window leaves the
                // last unit's IDs on the row.
                row.devices = e.ended->devices;
            }
            break;
        case StationEvent::Kind::Progress: {
            row.percent = e.percent;
            const double seconds = double(row.transfer.nsecsElapsed()) / 1e9;
            if (row.transfer.isValid() && seconds > 0 && e.bytes_sent > 0) {
                // Half of 102400 bytes after 2 s gives 25600 bytes/s, shown as 25.0 KiB/s, and
                // 51200 / 25600 = 2 s left. The condition above keeps both divisions away from
                // zero.
                const double bytes_per_s = double(e.bytes_sent) / seconds;
                row.kib_s = bytes_per_s / BYTES_PER_KIB;
                row.left_s = double(e.bytes_total - e.bytes_sent) / bytes_per_s;
            }
            // A progress event within 100 ms of the last drawing is only stored. 100 % is drawn
            // regardless, since no further progress event may come to show it.
            now = e.percent == 100 || !last_draw.isValid() || last_draw.elapsed() >= REDRAW_MS;
            break;
        }
        case StationEvent::Kind::UnitFinished:
            // A result other than these two raises neither count.
            if (e.outcome.result == OtaResult::Success)
                ++row.passed;
            else if (e.outcome.result == OtaResult::Failure)
                ++row.failed;
            above << eventText(e);
            break;
        case StationEvent::Kind::Refused:
        case StationEvent::Kind::Lost:
        case StationEvent::Kind::Reopened:
        case StationEvent::Kind::Joined:
            above << eventText(e);
            break;
        case StationEvent::Kind::Resend:
            return;
        }
        if (now)
            redraw(above);
    }

private:
    static constexpr qint64 REDRAW_MS = 100;
    static constexpr double BYTES_PER_KIB = 1024.0;

    struct Row
    {
        QString port;
        StationSlotState state = StationSlotState::Idle;
        std::vector<std::uint8_t> devices;
        int percent = -1; // no transfer under way
        double kib_s = 0;
        double left_s = -1;
        int passed = 0;
        int failed = 0;
        QElapsedTimer transfer;
    };

    static QString rowText(int slot, const Row &row)
    {
        QString state = QLatin1String(StationNames::stateName(row.state));
        state.replace(QLatin1Char('_'), QLatin1Char(' '));
        // The state is padded to 15 characters so that the columns after it stay put when it
        // changes.
        QString text = QStringLiteral("slot %1 %2  %3").arg(slot).arg(row.port, state.leftJustified(15));
        if (!row.devices.empty()) {
            QStringList ids;
            for (const std::uint8_t id : row.devices)
                ids << QString::number(id);
            text += QStringLiteral("  device %1").arg(ids.join(QLatin1Char(',')));
        }
        if (row.percent >= 0) {
            text += QStringLiteral("  %1%").arg(row.percent, 3);
            if (row.kib_s > 0)
                text += QStringLiteral("  %1 KiB/s").arg(row.kib_s, 0, 'f', 1);
            if (row.left_s >= 0)
                text += QStringLiteral("  %1 s left").arg(row.left_s, 0, 'f', 0);
        }
        return text + QStringLiteral("  passed %1 failed %2").arg(row.passed).arg(row.failed);
    }

    // Back to the first slot's line, the lines that stay, then every slot's.
    void redraw(const QStringList &above)
    {
        // Collected in one string and written at once, so a half-drawn picture is less likely to
        // be seen. With 2 rows drawn and 1 lasting line, the cursor goes up 2 lines and 3 are
        // written: the lasting line takes the old place of slot 0 and the rows move down by one.
        QString out;
        // Up over the lines drawn last time: a slot that joined adds one.
        if (drawn_rows > 0)
            out += QStringLiteral("\x1b[%1A").arg(drawn_rows);
        for (const QString &line : above)
            out += QStringLiteral("\r\x1b[2K") + line + QLatin1Char('\n');
        // Each line is erased before it is written, or the end of a longer text would remain. The
        // closing line feed leaves the cursor below the last row, where the next redraw expects
        // it.
        for (std::size_t i = 0; i < rows.size(); ++i)
            out += QStringLiteral("\r\x1b[2K") + rowText(int(i), rows[i]) + QLatin1Char('\n');
        std::fputs(out.toUtf8().constData(), stdout);
        std::fflush(stdout);
        drawn_rows = rows.size();
        last_draw.start();
    }

    std::vector<Row> rows;
    std::size_t drawn_rows = 0;
    QElapsedTimer last_draw;
};

} // namespace

namespace CliStation {

// Reads a text such as 'COM3,freq=433,power=10': the port comes first, then settings in any order.
// Settings not named stay unset, which lets a frequency plan fill the frequency later.
std::variant<StationSlotConfig, QString> parseSlot(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    StationSlotConfig slot;
    slot.port = parts.first().trimmed();
    if (slot.port.isEmpty())
        return QStringLiteral("--slot '%1': no port").arg(text);
    for (int i = 1; i < parts.size(); ++i) {
        // Without '=' the index is -1, left(-1) returns the whole part, and the value is empty:
        // 'foo' is then reported as an unknown setting by its full name.
        const int eq = parts[i].indexOf(QLatin1Char('='));
        const QString key = parts[i].left(eq).trimmed();
        const QString value = eq < 0 ? QString() : parts[i].mid(eq + 1);
        if (key == QLatin1String("freq")) {
            slot.freq_mhz = CliInputCheck::wholeNumber(value, 0, 0xFFFF);
            if (!slot.freq_mhz)
                return QStringLiteral("--slot '%1': freq=%2 is not a frequency in MHz").arg(text, value);
        } else if (key == QLatin1String("power")) {
            slot.power_dbm = CliInputCheck::wholeNumber(value, -128, 127);
            if (!slot.power_dbm)
                return QStringLiteral("--slot '%1': power=%2 is not a power in dBm").arg(text, value);
        } else if (key == QLatin1String("addr")) {
            slot.addr = CliInputCheck::hexBytes(value, RF_ADDR_BYTES);
            if (!slot.addr)
                return QStringLiteral("--slot '%1': addr=%2 is not four hexadecimal bytes (HH HH HH HH)").arg(text, value);
        } else {
            return QStringLiteral("--slot '%1': unknown setting '%2' (freq, addr, power)").arg(text, key);
        }
    }
    return slot;
}

std::vector<StationSlotConfig> slotsMatching(const QString &vid_pid, const std::vector<int> &freq_plan,
                                             const QList<SerialPortInfoEntry> &ports)
{
    return StationPortWatch::slotsMatching(vid_pid, freq_plan, ports);
}

// Gives the complete options or one message for the user. It goes over the arguments twice: once
// for --settings, which must lay the ground, and once for the rest in order, where a repeated
// option such as --units takes its last value while --slot adds up.
std::variant<CliStationOptions, QString> parse(const QStringList &args)
{
    CliStationOptions o;
    StationConfig &st = o.station;
    // The station file first: the options beside it override it, and
    // --slot replaces its slots.
    std::vector<StationSlotConfig> file_slots;
    // Searched for ahead of the loop so that its place does not matter: '--units 5 --settings
    // FILE' keeps the 5.
    const int settings_at = int(args.indexOf(QStringLiteral("--settings")));
    if (settings_at >= 0) {
        if (settings_at + 1 >= args.size())
            return QStringLiteral("unknown option '--settings', or it needs a value");
        const auto read = StationFile::read(args[settings_at + 1]);
        if (const auto *why = std::get_if<QString>(&read))
            return QStringLiteral("--settings: %1").arg(*why);
        const StationSetup &setup = std::get<StationSetup>(read);
        st = setup.station;
        // Kept apart from the --slot entries and used only if there are none, so the two lists are
        // never mixed.
        file_slots = setup.slot_configs;
    }
    for (int i = 0; i < args.size(); ++i) {
        const QString arg = args[i];
        // Moves i on to the value, so the loop does not take it for an argument of its own.
        // Returns false at the end of the list.
        const auto value = [&](QString &out) {
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        QString v;
        // The options without a value must be tested before the branch that calls value(), which
        // would swallow the argument after them.
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            o.help = true;
        } else if (arg == QLatin1String("--json")) {
            o.json = true;
        } else if (arg == QLatin1String("--continuous")) {
            st.continuous = true;
        } else if (arg == QLatin1String("--refuse-several")) {
            st.refuse_several = true;
        } else if (arg == QLatin1String("--allow-several")) {
            st.refuse_several = false;
        } else if (!value(v)) {
            // Reached only by the last argument, known or not, because value() has nothing to
            // take; hence the wording that covers both. All branches after this one have their
            // value in v.
            return arg.startsWith(QLatin1String("--")) ? QStringLiteral("unknown option '%1', or it needs a value").arg(arg)
                                                       : QStringLiteral("unexpected argument '%1'").arg(arg);
        } else if (arg == QLatin1String("--settings")) {
            continue; // read above
        } else if (arg == QLatin1String("--image")) {
            st.image_path = v;
        } else if (arg == QLatin1String("--slot")) {
            const auto slot = parseSlot(v);
            if (const auto *why = std::get_if<QString>(&slot))
                return *why;
            o.slot_configs.push_back(std::get<StationSlotConfig>(slot));
        } else if (arg == QLatin1String("--ports-matching")) {
            o.ports_matching = v;
        } else if (arg == QLatin1String("--freq-plan")) {
            for (const QString &f : v.split(QLatin1Char(','))) {
                const auto mhz = CliInputCheck::wholeNumber(f, 0, 0xFFFF);
                if (!mhz)
                    return QStringLiteral("--freq-plan: '%1' is not a frequency in MHz").arg(f);
                o.freq_plan.push_back(*mhz);
            }
        } else if (const WholeOption *whole = wholeOption(arg)) {
            const auto n = CliInputCheck::wholeNumber(v, whole->min, whole->max);
            if (!n)
                return QStringLiteral("%1: '%2' is not %3").arg(arg, v, QLatin1String(whole->what));
            whole->set(st, *n);
        } else if (arg == QLatin1String("--mode")) {
            if (v != QLatin1String("single") && v != QLatin1String("multi"))
                return QStringLiteral("--mode: '%1' is neither single nor multi").arg(v);
            st.transfer.scan_mode = v == QLatin1String("multi") ? 1 : 0;
        } else if (arg == QLatin1String("--scan-timeout")) {
            const auto s = CliInputCheck::number(v, 0.01, 3600);
            if (!s)
                return QStringLiteral("--scan-timeout: '%1' is not a time in seconds").arg(v);
            st.transfer.scan_timeout = *s;
        } else if (arg == QLatin1String("--addr")) {
            const auto a = CliInputCheck::hexBytes(v, RF_ADDR_BYTES);
            if (!a)
                return QStringLiteral("--addr: '%1' is not four hexadecimal bytes (HH HH HH HH)").arg(v);
            st.rf.addr = *a;
        } else if (arg == QLatin1String("--records") || arg == QLatin1String("--station") ||
                   arg == QLatin1String("--operator")) {
            // Not tested afterwards, because this branch admits just three names and take() knows
            // all of them.
            bool taken = false;
            const QString why = CliRecordsOptions::take(arg, v, o.records, taken);
            if (!why.isEmpty())
                return why;
        } else {
            return QStringLiteral("unknown option '%1'").arg(arg);
        }
    }
    if (o.help)
        return o;
    if (o.slot_configs.empty())
        o.slot_configs = file_slots;
    if (st.image_path.isEmpty())
        return QStringLiteral("--image is required");
    if (o.slot_configs.empty() && o.ports_matching.isEmpty())
        return QStringLiteral("give the dongles with --slot, --ports-matching or a station file (--settings)");
    // Comes from --records or the environment, so a malformed address in the environment refuses
    // the run as well, and the message names both.
    const QString address = o.records.lineAddress();
    if (!address.isEmpty()) {
        const auto line = PgConnectionOptions::parse(address);
        if (const auto *why = std::get_if<QString>(&line))
            return QStringLiteral("--records (or %1): %2").arg(QLatin1String(RecordPaths::LINE_ENV), *why);
        st.records.line = std::get<PgConnectionOptions>(line);
        // As for `upgrade`: a run never ends much later because the server is away.
        st.records.line->capConnectTimeout(CliUpgradeRecording::CONNECT_TIMEOUT_S);
    }
    st.records.station = o.records.station;
    st.records.operator_name = o.records.operator_name;
    if (!o.freq_plan.empty()) {
        // A plan of 433,434 gives three slots 433, 434 and 433. The index counts all slots, also
        // those with their own frequency: if the second one has set 868, the third still gets 433.
        // Ports found by --ports-matching are not in the list yet; run() hands the plan to
        // slotsMatching() for them.
        for (std::size_t i = 0; i < o.slot_configs.size(); ++i) {
            if (!o.slot_configs[i].freq_mhz)
                o.slot_configs[i].freq_mhz = o.freq_plan[i % o.freq_plan.size()];
        }
    }
    return o;
}

// The first matching case wins: all ports lost, then stopped, then failed or refused, then passed.
// A stopped run with failed units therefore reports stopped.
int exitCode(const StationResult &result)
{
    // all_of() is true for an empty list, so the test for empty keeps a run without slot results
    // from counting as all lost.
    const bool all_lost = !result.slot_results.empty()
                          && std::all_of(result.slot_results.begin(), result.slot_results.end(),
                                         [](const StationSlotResult &s) { return s.lost_at_end; });
    if (all_lost)
        return EXIT_ALL_LOST;
    if (result.stopped)
        return EXIT_STOPPED;
    // Looked for separately, so that a run with refusals and a failed count of 0 does not pass.
    const bool refused = std::any_of(result.slot_results.begin(), result.slot_results.end(),
                                     [](const StationSlotResult &s) { return s.refused > 0; });
    return result.failed > 0 || refused ? EXIT_FAILED : EXIT_PASSED;
}

// The exit codes listed in the text must be kept in step with exitCode() and run(), and the
// options with parse(); nothing ties them together.
QString helpText()
{
    return QStringLiteral(
               "Usage: %1 station --image FILE (--slot PORT[,freq=MHZ][,addr=HH HH HH HH][,power=DBM]... |\n"
               "       --ports-matching VID:PID [--freq-plan MHZ,MHZ,...]) [OPTIONS]\n"
               "Upgrades through several dongles at once, one slot per dongle.\n\n"
               "  --slot SLOT           a dongle's port and its own RF settings; may be repeated\n"
               "  --ports-matching ID   every present port of that USB identity (VID:PID); with\n"
               "                        --continuous a dongle plugged in later joins as a new slot\n"
               "  --settings FILE       a station file saved by the GUI's station; the options\n"
               "                        given beside it override it, --slot replaces its slots\n"
               "  --freq-plan LIST      frequencies given to the slots in turn\n"
               "  --continuous          each slot upgrades every unit that appears, until stopped\n"
               "  --units N             continuous: stop after N units in all\n"
               "  --device ID           upgrade only this device; scan until it answers\n"
               "  --refuse-several      refuse when several devices answer (the default)\n"
               "  --allow-several       upgrade the first device that answers\n"
               "  --mode single|multi   scan mode; --expect N devices in multi mode\n"
               "  --removal-windows N   a unit is gone after N scan windows without its answer\n"
               "  --freq, --power, --addr, --tran-size, --pack-wait, --pause-ms, --scan-timeout, --sector\n"
               "                        the settings every slot shares\n"
               "  --records ADDRESS     the line's PostgreSQL database (else %2); every unit is\n"
               "                        recorded in this PC's records file first\n"
               "  --station NAME, --operator NAME\n"
               "                        recorded with each unit (station: the host name by default)\n"
               "  --json                one JSON object per line, tagged with slot and port,\n"
               "                        ending with a station_result\n\n"
               "Exit codes: 0 every unit passed, 1 a unit failed or was refused, 2 usage,\n"
               "3 stopped (Ctrl+C, SIGTERM), 4 every port lost.\n")
        .arg(QLatin1String(PROGRAM), QLatin1String(RecordPaths::LINE_ENV));
}

// Sets up in a fixed order: options, ports, image, signal watcher, printers, then start() and the
// event loop. Up to start() a failure ends the run with a plain return; after it the code comes
// from the finished handler.
int run(const QStringList &args)
{
    const auto parsed = parse(args);
    if (const auto *why = std::get_if<QString>(&parsed)) {
        // Errors go to stderr, so that stdout carries nothing but results, which matters to a
        // reader of --json.
        printLine(stderr, QStringLiteral("%1 station: %2\nTry '%1 station --help'.").arg(QLatin1String(PROGRAM), *why));
        return EXIT_USAGE;
    }
    CliStationOptions o = std::get<CliStationOptions>(parsed);
    if (o.help) {
        std::fputs(helpText().toUtf8().constData(), stdout);
        return EXIT_PASSED;
    }
    // The simulator's terminals are listed too: one started with a USB
    // identity stands in for a dongle of that identity.
    const SerialPortFind::Enumerator ports = SimulatorPorts::withAnnounced(&SerialPortFind::systemPorts);
    if (!o.ports_matching.isEmpty()) {
        o.station.enumerator = ports;
        const auto matched = slotsMatching(o.ports_matching, o.freq_plan, ports());
        if (matched.empty()) {
            printLine(stderr, QStringLiteral("%1 station: no port matches %2").arg(QLatin1String(PROGRAM), o.ports_matching));
            return EXIT_ALL_LOST;
        }
        o.slot_configs.insert(o.slot_configs.end(), matched.begin(), matched.end());
    }
    // Needs the QCoreApplication to exist, as applicationFilePath() does. Must be set before the
    // Station is built from these options.
    o.station.records.file = RecordPaths::defaultFile(QCoreApplication::applicationFilePath());
    Station station(o.station, o.slot_configs);
    if (!station.loadImage()) {
        printLine(stderr, QStringLiteral("%1 station: --image: '%2' cannot be read")
                              .arg(QLatin1String(PROGRAM), o.station.image_path));
        return EXIT_USAGE;
    }
    // Ctrl+C asks the station to stop instead of ending the process, so that the run can still
    // reach its finished signal and print the result.
    CliSignalWatcher watcher;
    QObject::connect(&watcher, &CliSignalWatcher::interrupted, &station, &Station::stop);
    const bool json = o.json;
    StationJsonLines json_lines(station.slotCount());
    std::unique_ptr<StationTerminalView> view;
    // Output into a file or pipe gets plain lines, since cursor movements would only be clutter
    // there. The view stays null with --json, too.
    if (!json && CliLogPrinter::isTerminal(stdout))
        view = std::make_unique<StationTerminalView>(o.slot_configs);
    QObject::connect(&station, &Station::event, [json, &json_lines, &view](const StationEvent &e) {
        if (json) {
            if (const auto line = json_lines.lineOf(e))
                printLine(stdout, QString::fromStdString(line->dump()));
            return;
        }
        if (view) {
            view->onEvent(e);
            return;
        }
        const QString text = eventText(e);
        // Plain output keeps progress at 40 % and drops it at 47 %, or a log would fill with
        // percentages.
        if (!text.isEmpty() && (e.kind != StationEvent::Kind::Progress || e.percent % 10 == 0))
            printLine(stdout, text);
    });
    // Stays if the loop ends without a finished signal, so that such a run does not look passed.
    int code = EXIT_FAILED;
    QObject::connect(&station, &Station::finished, [&](const StationResult &r) {
        code = exitCode(r);
        if (json) {
            printLine(stdout, QString::fromStdString(resultJson(r, code).dump()));
        } else {
            printLine(stdout, QStringLiteral("station: %1 passed, %2 failed in %3 s (%4 units per hour)")
                                  .arg(r.passed)
                                  .arg(r.failed)
                                  .arg(r.duration_s, 0, 'f', 1)
                                  .arg(r.units_per_hour, 0, 'f', 0));
        }
        // Ends exec() below; the result line has been flushed by then.
        QCoreApplication::exit(code);
    });
    // The handlers are connected by now, so that an event sent during start() is not missed.
    if (!station.start())
        return EXIT_USAGE;
    // Continuous: a dongle of the identity plugged in later joins as a slot.
    if (!o.ports_matching.isEmpty() && o.station.continuous) {
        // Gets the same identity, plan and port list as the first search, so that a late dongle is
        // judged by the same rules as those present at the start.
        auto *watch = new StationPortWatch(station, o.ports_matching, o.freq_plan, ports);
        watch->start();
    }
    QCoreApplication::exec();
    return code;
}

} // namespace CliStation
