#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <map>
#include <vector>

using SimBytes = std::vector<std::uint8_t>;

struct DongleConfig
{
    SimBytes device_ids{1};       // scan answers, in turn; empty: nobody answers
    int sector_size = 4096;       // bytes; sizes the image the device assembles
    int default_packet_size = 128; // bytes, until a firmware announcement says otherwise
    double reply_delay_s = 0;     // added to every reply
    int wire_baud = 0;            // 0: off; else replies wait for the bytes' time on the wire
    double radio_loss = 0;        // chance that a data packet never reaches the device
    std::uint32_t seed = 1;       // of the radio loss
};

enum class FaultKind {
    CorruptSum,    // the reply's last byte is off by one
    Delay,         // the reply comes delay_s later
    Withhold,      // no reply
    Refuse,        // data packets: status 1 instead of 0
    HangUp,        // the dongle hangs up instead of replying
    Noise,         // bytes are sent ahead of the reply
    Split,         // the reply comes one byte at a time, delay_s apart
    WrongDeviceId, // verify: bytes[0] answers as the device ID
    WrongImageSum, // verify: the device's image sum is off by one
};

struct FaultRule
{
    std::uint8_t cmd = 0;
    int occurrence = 0; // 1-based count of this command's requests; 0: every one
    FaultKind kind = FaultKind::Withhold;
    double delay_s = 0;
    SimBytes bytes;
};

// A request the dongle took, with the time it arrived.
struct ReceivedFrame
{
    std::uint8_t cmd = 0;
    int index = -1; // packet index of 0x13 / 0x15
    double time_s = 0;
    SimBytes frame;
};

// The dongle's side of the protocol, written from the frame rules alone:
// bytes in, replies out. Thread-safe: a runner feeds it while a test
// configures it and reads what it received.
class DonglePeer
{
public:
    struct Output
    {
        SimBytes bytes;
        double delay_s = 0; // after the request arrived
        bool hang_up = false;
    };

    // Requests kept for received(): the latest ones, so that a long run of the
    // "SIM" port does not grow without bound. count() counts every request.
    static constexpr std::size_t kMaxReceivedFrames = 4096;

    explicit DonglePeer(DongleConfig config = {});

    std::vector<Output> feed(const std::uint8_t *data, std::size_t len, double now_s);

    void setConfig(const DongleConfig &config);
    DongleConfig config() const;
    void addRule(const FaultRule &rule);
    void clearRules();
    // The next `times` transmissions of packet `index` never reach the device.
    void dropPacket(int index, int times = 1);

    std::vector<ReceivedFrame> received() const;
    int count(std::uint8_t cmd) const;
    SimBytes image() const;
    int sectorNum() const;
    int packetSize() const;
    int packWait() const;
    int announcedSum() const;
    void clearLog();

    static std::uint8_t sum8(const std::uint8_t *data, std::size_t len);

private:
    std::vector<Output> handle(const SimBytes &frame, double now_s);
    int requestLength(std::size_t available) const;
    int packetCount() const;
    SimBytes reply(std::uint8_t cmd, SimBytes payload) const;
    double wireTime(std::size_t bytes) const;

    mutable std::mutex mutex;
    DongleConfig cfg;
    std::vector<FaultRule> rules;
    std::map<int, int> drops;
    std::map<std::uint8_t, int> counts;
    std::deque<ReceivedFrame> log;
    SimBytes pending;
    SimBytes assembled;
    std::vector<bool> got;
    int sector_num = 0;
    int image_sum = 0;
    int packet_size = 0;
    int pack_wait = 0;
    std::size_t scan_turn = 0;
    // The device that answered the last scan is the one the radio upgrades.
    std::optional<std::uint8_t> last_scanned;
    std::mt19937 rng;
};
