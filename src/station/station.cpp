#include "station.h"

#include "ota_program.h"

namespace {

const int station_event_type = qRegisterMetaType<StationEvent>("StationEvent");
const int station_result_type = qRegisterMetaType<StationResult>("StationResult");

constexpr double SECONDS_PER_HOUR = 3600.0;

} // namespace

namespace StationNames {

const char *stateName(StationSlotState state)
{
    switch (state) {
    case StationSlotState::Idle: return "idle";
    case StationSlotState::Opening: return "opening";
    case StationSlotState::Scanning: return "scanning";
    case StationSlotState::Upgrading: return "upgrading";
    case StationSlotState::WaitingRemoval: return "waiting_removal";
    case StationSlotState::Lost: return "lost";
    case StationSlotState::Finished: return "finished";
    }
    return "idle";
}

const char *kindName(StationEvent::Kind kind)
{
    switch (kind) {
    case StationEvent::Kind::State: return "state";
    case StationEvent::Kind::Stage: return "stage";
    case StationEvent::Kind::Progress: return "progress";
    case StationEvent::Kind::Refused: return "refused";
    case StationEvent::Kind::UnitFinished: return "unit";
    case StationEvent::Kind::Lost: return "lost";
    case StationEvent::Kind::Reopened: return "reopened";
    case StationEvent::Kind::Resend: return "resend";
    }
    return "state";
}

} // namespace StationNames

Station::Station(StationConfig config, std::vector<StationSlotConfig> slot_configs, QObject *parent)
    : QObject(parent), cfg(std::move(config)), slot_cfgs(std::move(slot_configs)), image(std::make_shared<OtaProgram>())
{
    (void)station_event_type;
    (void)station_result_type;
}

Station::~Station()
{
    for (auto &slot : slot_list)
        slot->stop();
    for (auto &slot : slot_list)
        slot->join();
}

bool Station::loadImage()
{
    if (running)
        return false;
    return image->setSector(cfg.transfer.sector) && image->load(cfg.image_path);
}

bool Station::start()
{
    if (running || slot_cfgs.empty() || !image->isLoad())
        return false;
    slot_list.clear();
    live.clear();
    finished_slots = 0;
    stop_asked = false;
    auto budget = std::make_shared<StationUnitBudget>(cfg.continuous ? cfg.units : 0);
    std::shared_ptr<const OtaProgram> shared = image;
    for (std::size_t i = 0; i < slot_cfgs.size(); ++i) {
        StationSlotResult r;
        r.slot = int(i);
        r.port = slot_cfgs[i].port;
        live.push_back(r);
        slot_list.push_back(std::make_unique<StationSlot>(int(i), slot_cfgs[i], cfg, shared, budget,
                                                          [this](const StationEvent &e) { post(e); }));
    }
    running = true;
    clock.start();
    for (auto &slot : slot_list)
        slot->start();
    return true;
}

void Station::stop()
{
    stop_asked = true;
    for (auto &slot : slot_list)
        slot->stop();
}

void Station::post(const StationEvent &e)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(pending_mutex);
        wake = pending.empty();
        pending.push_back(e);
    }
    if (wake)
        QMetaObject::invokeMethod(this, [this] { drain(); }, Qt::QueuedConnection);
}

void Station::drain()
{
    std::vector<StationEvent> batch;
    {
        std::lock_guard<std::mutex> lock(pending_mutex);
        batch.swap(pending);
    }
    for (const StationEvent &e : batch)
        onSlotEvent(e);
}

void Station::onSlotEvent(const StationEvent &e)
{
    if (e.slot < 0 || std::size_t(e.slot) >= live.size())
        return;
    StationSlotResult &r = live[std::size_t(e.slot)];
    switch (e.kind) {
    case StationEvent::Kind::UnitFinished:
        if (e.outcome.result == OtaResult::Success)
            ++r.passed;
        else if (e.outcome.result == OtaResult::Failure)
            ++r.failed;
        r.outcomes.push_back(e.outcome);
        break;
    case StationEvent::Kind::Refused:
        ++r.refused;
        break;
    case StationEvent::Kind::Lost:
        ++r.lost_count;
        break;
    case StationEvent::Kind::State:
        if (e.state != StationSlotState::Finished)
            r.state = e.state;
        break;
    default:
        break;
    }
    emit event(e);
    if (e.kind == StationEvent::Kind::State && e.state == StationSlotState::Finished) {
        ++finished_slots;
        if (finished_slots == int(slot_list.size()))
            finish();
    }
}

StationResult Station::result() const
{
    StationResult res;
    res.slot_results = live;
    res.stopped = stop_asked;
    for (const StationSlotResult &r : live) {
        res.passed += r.passed;
        res.failed += r.failed;
    }
    res.duration_s = running ? double(clock.nsecsElapsed()) / 1e9 : duration_s;
    if (res.duration_s > 0)
        res.units_per_hour = double(res.passed + res.failed) * SECONDS_PER_HOUR / res.duration_s;
    return res;
}

void Station::finish()
{
    for (auto &slot : slot_list)
        slot->join();
    // The workers' own tallies are final now; they agree with the events.
    for (auto &slot : slot_list)
        live[std::size_t(slot->index())] = slot->result();
    duration_s = double(clock.nsecsElapsed()) / 1e9;
    running = false;
    emit finished(result());
}
