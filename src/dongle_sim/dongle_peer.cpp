/*
 * Plays the device side of the upgrade protocol in memory: request bytes go into feed, and replies
 * with their delays come out. feed gathers bytes in pending, cuts out frames whose sum fits and
 * passes each to handle, which updates the transfer state, logs the frame and applies the fault
 * rules to the answer. Nothing here sleeps or closes a port; the caller acts on the delays and the
 * hang-up flag. One mutex guards the shared state, and the helpers that feed calls rely on its
 * lock instead of taking their own.
 */
#include "dongle_peer.h"

#include <algorithm>
#include <numeric>

namespace {

constexpr std::uint8_t RF_SET = 0x10;
constexpr std::uint8_t FW_INFO = 0x11;
constexpr std::uint8_t SCAN = 0x12;
constexpr std::uint8_t TRAN = 0x13;
constexpr std::uint8_t BIT_MASK = 0x14;
constexpr std::uint8_t RETRAN = 0x15;
constexpr std::uint8_t VERIFY = 0x16;
constexpr std::uint8_t OVER = 0x17;
constexpr std::uint8_t TAG[] = {0x4F, 0x54, 0x41}; // "OTA"
constexpr int RF_SET_LEN = 9;                      // 4-byte radio address
constexpr int BITS_PER_BYTE_ON_WIRE = 10;          // start, 8 data, stop

} // namespace

DonglePeer::DonglePeer(DongleConfig config) : cfg(std::move(config)), rng(cfg.seed)
{
    // Data frames are cut with this size until an FW_INFO request announces another.
    packet_size = cfg.default_packet_size;
}

std::uint8_t DonglePeer::sum8(const std::uint8_t *data, std::size_t len)
{
    // The sum wraps at one byte: 0xFF + 0x02 gives 0x01. Frames and the whole image use the same
    // sum.
    return static_cast<std::uint8_t>(std::accumulate(data, data + len, 0u));
}

void DonglePeer::setConfig(const DongleConfig &config)
{
    std::lock_guard<std::mutex> lock(mutex);
    cfg = config;
    // Seeding again restarts the random loss sequence, so a run with the same seed and traffic
    // repeats.
    rng.seed(cfg.seed);
    // Once an image is announced its packet size stays, or the frames of a running transfer would
    // be cut wrongly.
    if (sector_num == 0)
        packet_size = cfg.default_packet_size;
}

DongleConfig DonglePeer::config() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return cfg;
}

void DonglePeer::addRule(const FaultRule &rule)
{
    std::lock_guard<std::mutex> lock(mutex);
    rules.push_back(rule);
}

void DonglePeer::clearRules()
{
    std::lock_guard<std::mutex> lock(mutex);
    rules.clear();
    drops.clear();
}

void DonglePeer::dropPacket(int index, int times)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Calls add up: dropPacket(5, 1) made twice loses packet 5 two times.
    drops[index] += times;
}

std::vector<ReceivedFrame> DonglePeer::received() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return {log.begin(), log.end()};
}

int DonglePeer::count(std::uint8_t cmd) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = counts.find(cmd);
    return it == counts.end() ? 0 : it->second;
}

SimBytes DonglePeer::image() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // The buffer holds whole packets and can run past the image, so the padding of the last packet
    // is cut off.
    return SimBytes(assembled.begin(),
                    assembled.begin() + std::min<std::size_t>(assembled.size(),
                                                              static_cast<std::size_t>(sector_num) * cfg.sector_size));
}

int DonglePeer::sectorNum() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return sector_num;
}

int DonglePeer::packetSize() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return packet_size;
}

int DonglePeer::packWait() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return pack_wait;
}

int DonglePeer::announcedSum() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return image_sum;
}

void DonglePeer::clearLog()
{
    std::lock_guard<std::mutex> lock(mutex);
    log.clear();
    // Fault rules count occurrences from here, so a rule for occurrence 1 matches the next such
    // frame again.
    counts.clear();
}

int DonglePeer::packetCount() const
{
    if (packet_size <= 0)
        return 0;
    const long long image_len = static_cast<long long>(sector_num) * cfg.sector_size;
    // Rounds up so that a part packet counts: one 4096-byte sector in 240-byte packets needs 18,
    // not 17.
    return static_cast<int>((image_len + packet_size - 1) / packet_size);
}

double DonglePeer::wireTime(std::size_t bytes) const
{
    // At 115200 baud, 1152 bytes take 0.1 s; a baud of 0 turns wire time off.
    return cfg.wire_baud > 0 ? static_cast<double>(bytes) * BITS_PER_BYTE_ON_WIRE / cfg.wire_baud : 0.0;
}

// Length of the request at the front of `pending`; 0 when more bytes are
// needed to tell, -1 when the front byte starts no request.
int DonglePeer::requestLength(std::size_t available) const
{
    switch (pending[0]) {
    case RF_SET:
        return RF_SET_LEN;
    case FW_INFO:
        return 6;
    case SCAN:
        if (available < 2)
            return 0;
        if (pending[1] == 0x00)
            return 3;
        return pending[1] == 0x01 ? 6 : -1;
    case TRAN:
    case RETRAN:
        // One command byte, two index bytes, the data and the sum: 244 bytes for 240-byte packets.
        return packet_size + 4;
    case BIT_MASK:
    case VERIFY:
    case OVER:
        return 2;
    default:
        return -1;
    }
}

SimBytes DonglePeer::reply(std::uint8_t cmd, SimBytes payload) const
{
    // The command goes in first because the sum covers it: a payload of 00 for SCAN becomes 12 00
    // 12.
    payload.insert(payload.begin(), cmd);
    payload.push_back(sum8(payload.data(), payload.size()));
    return payload;
}

std::vector<DonglePeer::Output> DonglePeer::feed(const std::uint8_t *data, std::size_t len, double now_s)
{
    std::lock_guard<std::mutex> lock(mutex);
    pending.insert(pending.end(), data, data + len);
    std::vector<Output> out;
    while (!pending.empty()) {
        const int need = requestLength(pending.size());
        if (need < 0) {
            pending.erase(pending.begin());
            continue;
        }
        // An unfinished frame stays in pending, and the next call goes on from it.
        if (need == 0 || pending.size() < static_cast<std::size_t>(need))
            break;
        const SimBytes frame(pending.begin(), pending.begin() + need);
        if (sum8(frame.data(), frame.size() - 1) != frame.back()) {
            // Not a frame after all: look for the next one from the following byte.
            pending.erase(pending.begin());
            continue;
        }
        pending.erase(pending.begin(), pending.begin() + need);
        // handle can change packet_size through FW_INFO, so frames are handled one by one before
        // the next length is worked out.
        const std::vector<Output> replies = handle(frame, now_s);
        out.insert(out.end(), replies.begin(), replies.end());
    }
    return out;
}

std::vector<DonglePeer::Output> DonglePeer::handle(const SimBytes &frame, double now_s)
{
    const std::uint8_t cmd = frame[0];
    const int occurrence = ++counts[cmd];
    ReceivedFrame entry{cmd, -1, now_s, frame};

    std::vector<const FaultRule *> active;
    for (const FaultRule &rule : rules) {
        // Occurrences count from 1, and a rule with 0 matches every frame of its command.
        if (rule.cmd == cmd && (rule.occurrence == 0 || rule.occurrence == occurrence))
            active.push_back(&rule);
    }
    const auto has = [&](FaultKind kind) -> const FaultRule * {
        for (const FaultRule *rule : active) {
            if (rule->kind == kind)
                return rule;
        }
        return nullptr;
    };

    SimBytes answer;
    switch (cmd) {
    case RF_SET:
    case OVER:
        answer = frame;
        break;
    case FW_INFO:
        sector_num = frame[1];
        image_sum = frame[2];
        packet_size = frame[3];
        pack_wait = frame[4];
        // Needs the new sector_num and packet_size, which packetCount reads. Bytes that never
        // arrive stay 0xFF, and got starts with no packet received.
        assembled.assign(static_cast<std::size_t>(packetCount()) * packet_size, 0xFF);
        got.assign(static_cast<std::size_t>(packetCount()), false);
        answer = frame;
        break;
    case SCAN:
        if (frame[1] == 0x00) {
            answer = reply(SCAN, {0x00});
        } else if (!cfg.device_ids.empty()) {
            // The scans take the configured devices in turn, and VERIFY later answers with the
            // last one found.
            const std::uint8_t id = cfg.device_ids[scan_turn++ % cfg.device_ids.size()];
            last_scanned = id;
            answer = reply(SCAN, {0x01, TAG[0], TAG[1], TAG[2], id});
        }
        break;
    case TRAN:
    case RETRAN: {
        // The index comes high byte first: 01 02 is packet 258.
        const int index = frame[1] << 8 | frame[2];
        entry.index = index;
        bool lost = false;
        const auto drop = drops.find(index);
        if (drop != drops.end() && drop->second > 0) {
            // A planned drop is used up first and draws no random number.
            --drop->second;
            lost = true;
        } else if (cfg.radio_loss > 0) {
            lost = std::uniform_real_distribution<double>(0.0, 1.0)(rng) < cfg.radio_loss;
        }
        // A lost packet is still acknowledged below; the loss shows in the bit mask and can show
        // in the image sum.
        if (!lost && index < static_cast<int>(got.size())) {
            std::copy(frame.begin() + 3, frame.end() - 1,
                      assembled.begin() + static_cast<std::ptrdiff_t>(index) * packet_size);
            got[static_cast<std::size_t>(index)] = true;
        }
        answer = reply(cmd, {static_cast<std::uint8_t>(has(FaultKind::Refuse) ? 0x01 : 0x00)});
        break;
    }
    case BIT_MASK: {
        // One bit per packet, lowest bit first: 18 packets need 3 bytes, and packet 10 is bit 2 of
        // byte 1.
        SimBytes mask((got.size() + 7) / 8, 0x00);
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (got[i])
                mask[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
        }
        answer = reply(BIT_MASK, mask);
        break;
    }
    case VERIFY: {
        const std::size_t image_len =
            std::min(assembled.size(), static_cast<std::size_t>(sector_num) * cfg.sector_size);
        std::uint8_t device_sum = sum8(assembled.data(), image_len);
        std::uint8_t id = last_scanned.value_or(cfg.device_ids.empty() ? 0 : cfg.device_ids.front());
        if (const FaultRule *rule = has(FaultKind::WrongDeviceId); rule && !rule->bytes.empty())
            id = rule->bytes.front();
        if (has(FaultKind::WrongImageSum))
            ++device_sum;
        answer = reply(VERIFY, {id, device_sum});
        break;
    }
    default:
        break;
    }
    if (log.size() == kMaxReceivedFrames)
        log.pop_front();
    // Logged before the faults apply, so a frame left without an answer is still listed.
    log.push_back(entry);

    if (has(FaultKind::HangUp))
        return {Output{{}, 0, true}};
    // Only the answer is held back: the request has already changed the state, so a withheld TRAN
    // still stored its packet.
    if (answer.empty() || has(FaultKind::Withhold))
        return {};
    if (has(FaultKind::CorruptSum))
        ++answer.back();

    // Covers both directions, since the request's own time on the wire has not been counted yet.
    double delay = cfg.reply_delay_s + wireTime(frame.size() + answer.size());
    if (const FaultRule *rule = has(FaultKind::Delay))
        delay += rule->delay_s;
    std::vector<Output> out;
    if (const FaultRule *rule = has(FaultKind::Noise))
        out.push_back(Output{rule->bytes, delay, false});
    if (const FaultRule *rule = has(FaultKind::Split)) {
        // Byte i leaves i times the rule's delay later: with 0.01 s, a 3-byte answer is spread
        // over 0, 10 and 20 ms after the normal delay.
        for (std::size_t i = 0; i < answer.size(); ++i)
            out.push_back(Output{{answer[i]}, delay + rule->delay_s * static_cast<double>(i), false});
    } else {
        out.push_back(Output{answer, delay, false});
    }
    return out;
}
