/*
 * Turns stage, result and reason values into fixed words through plain switches. The results are
 * string literals, so the pointers stay valid for the whole run and must not be freed.
 */
#include "ota_events.h"

namespace OtaCodes {

// The log formatter looks this word up as a language key, so a word changed here must change in
// the language texts too.
const char *stageKey(OtaStage stage)
{
    switch (stage) {
    case OtaStage::SetConfig:
        return "set_cfg";
    case OtaStage::Scan:
        return "open_scan";
    case OtaStage::StopScan:
        return "stop_scan";
    case OtaStage::SetFwInfo:
        return "set_fw_info";
    case OtaStage::Transfer:
        return "start_up";
    case OtaStage::CheckResend:
        return "up_verify";
    case OtaStage::SingleCheck:
        return "single_ck";
    case OtaStage::UpdateOver:
        return "update_over";
    }
    // Reached only by a value outside the enumerators, such as a cast integer; the caller gets an
    // empty string, not null.
    return "";
}

const char *resultName(OtaResult result)
{
    switch (result) {
    case OtaResult::Success:
        return "success";
    case OtaResult::Failure:
        return "failure";
    case OtaResult::Stopped:
        return "stopped";
    }
    return "";
}

const char *reasonName(OtaReason reason)
{
    switch (reason) {
    case OtaReason::None:
        return "none";
    case OtaReason::Stopped:
        return "stopped";
    case OtaReason::NoReply:
        return "no_reply";
    case OtaReason::LinkLost:
        return "link_lost";
    case OtaReason::NoDevice:
        return "no_device";
    case OtaReason::ImageInvalid:
        return "image_invalid";
    case OtaReason::ImageTooLarge:
        return "image_too_large";
    case OtaReason::Mismatch:
        return "mismatch";
    case OtaReason::MissingPackets:
        return "missing_packets";
    case OtaReason::Internal:
        return "internal";
    }
    return "";
}

} // namespace OtaCodes
