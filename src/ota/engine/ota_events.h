#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// What the device controller reports as it works, as typed values: every
// front end (the panel, the command line, whatever comes next) builds its
// views from these, never from the log's texts, colours or sizes.

// The three dongle operations.
enum class OtaOperation { Upgrade = 0, Config = 1, Scan = 2 };

// The steps of the operations, in the order they can run.
enum class OtaStage {
    SetConfig,   // RF configuration
    Scan,        // scan requests until the scan time-out
    StopScan,    // stop request after every scan
    SetFwInfo,   // upgrade 1: firmware information
    Transfer,    // upgrade 2: packets
    CheckResend, // upgrade 3: bit mask and resends
    SingleCheck, // upgrade 4: single-device verify
    UpdateOver,  // upgrade 5: end of upgrade
};

enum class OtaResult { Success, Failure, Stopped };

// What opening the dongle's port gave.
enum class OtaOpenResult {
    Opened,
    CannotOpen, // the port is present but would not open
    NoSuchPort  // no present port has that name
};

// Why an operation or a stage ended the way it did.
enum class OtaReason {
    None,          // success
    Stopped,       // the operator stopped it
    NoReply,       // the dongle did not answer, or answered something unusable
    LinkLost,      // the port hung up or failed: nothing can reach the dongle any more
    NoDevice,      // the scan ended without an answer
    ImageInvalid,  // the image cannot be read, or was unloaded meanwhile
    ImageTooLarge, // more sectors or packets than the protocol's fields hold
    Mismatch,      // the device answered another ID or image sum
    MissingPackets, // packets still missing after the last resend pass
    Internal        // the program itself failed during the operation; the log says how
};

// Values a stage starts with; only those of its stage are set.
struct OtaStageStart
{
    OtaOperation operation = OtaOperation::Config;
    OtaStage stage = OtaStage::SetConfig;
    // SetConfig
    int power_dbm = 0;
    int freq_mhz = 0;
    std::vector<std::uint8_t> addr;
    // Scan
    int scan_mode = 0; // 0 single device, 1 multiple devices
    QString scan_mode_text;
    double scan_timeout_s = 0;
    // SetFwInfo, SingleCheck
    long long sector_num = 0;
    int image_sum = 0;
    // SingleCheck: the device expected to answer (the first one scanned)
    std::optional<int> device_id;
};

// How a stage ended and what it found.
struct OtaStageEnd
{
    OtaOperation operation = OtaOperation::Config;
    OtaStage stage = OtaStage::SetConfig;
    OtaResult result = OtaResult::Success;
    OtaReason reason = OtaReason::None;
    // Scan
    int scan_mode = 0;
    std::vector<std::uint8_t> devices;
    // SingleCheck, when reason is Mismatch: what the device answered
    std::optional<int> answered_id;
    std::optional<int> answered_sum;
};

// The dongle reported a device; order counts from 1 in the order found.
struct OtaDeviceFound
{
    int id = 0;
    int order = 0;
};

// One check pass of the upgrade found packets missing and resends them.
struct OtaResendPass
{
    int pass = 0; // 1..CHECK_PASSES
    std::vector<int> missing;
};

// Progress of the running stage: value of max_value (max_value may be 0, a
// scan time-out of 0, and value may exceed it); the transfer adds its byte
// counts.
struct OtaProgress
{
    OtaStage stage = OtaStage::Scan;
    double value = 0;
    double max_value = 0;
    long long bytes_sent = 0;  // Transfer: image bytes handed to the dongle
    long long bytes_total = 0; // Transfer: aligned image length
};

struct OtaOperationEnd
{
    OtaOperation operation = OtaOperation::Config;
    OtaResult result = OtaResult::Success;
    OtaReason reason = OtaReason::None;
    // The stage that failed or was stopped; the last stage run on success.
    std::optional<OtaStage> stage;
    std::vector<std::uint8_t> devices; // scanned IDs as they stand at the end
};

// Receives the typed reports of the device controller, on its operation
// thread, in the order they happen. Every report is optional.
class OtaEventListener
{
public:
    virtual ~OtaEventListener() = default;
    virtual void operationStarted(OtaOperation) {}
    virtual void stageStarted(const OtaStageStart &) {}
    virtual void deviceFound(const OtaDeviceFound &) {}
    virtual void resendPass(const OtaResendPass &) {}
    virtual void progress(const OtaProgress &) {}
    virtual void stageFinished(const OtaStageEnd &) {}
    virtual void operationFinished(const OtaOperationEnd &) {}
};

// The names of the stages, results and reasons.
namespace OtaCodes {

// The stage's language key; also its name in the command line's JSON.
const char *stageKey(OtaStage stage);
const char *resultName(OtaResult result);
const char *reasonName(OtaReason reason);

} // namespace OtaCodes
