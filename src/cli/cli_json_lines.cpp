/*
 * Turns the engine's stage and operation events into the JSON objects of the `--json` stream,
 * without writing anything out itself. The enum tables supply the fixed names; line() lays down
 * the common head, and the builders of whole lines append their fields to it. Because Json is an
 * ordered_json, the order of the assignments is the order of the fields in the output. The
 * functions share no mutable state: what was learnt while a stage ran has to be handed in as
 * StageFacts.
 */
#include "cli_json_lines.h"

#include "record_table.h"

#include <QDateTime>

namespace CliJson {

namespace {

template <typename Enum> struct Name
{
    Enum value;
    const char *name;
};

// The stage names of schema 1. They were the language keys of the stage
// titles once; they stay as they are whatever the language table calls them.
constexpr Name<OtaStage> STAGES[] = {
    {OtaStage::SetConfig, "set_cfg"},     {OtaStage::Scan, "open_scan"},
    {OtaStage::StopScan, "stop_scan"},    {OtaStage::SetFwInfo, "set_fw_info"},
    {OtaStage::Transfer, "start_up"},     {OtaStage::CheckResend, "up_verify"},
    {OtaStage::SingleCheck, "single_ck"}, {OtaStage::UpdateOver, "update_over"},
};

constexpr Name<OtaOperation> OPERATIONS[] = {
    {OtaOperation::Config, "config"},
    {OtaOperation::Scan, "scan"},
    {OtaOperation::Upgrade, "upgrade"},
};

constexpr Name<OtaResult> RESULTS[] = {
    {OtaResult::Success, "success"},
    {OtaResult::Failure, "fail"},
    {OtaResult::Stopped, "stop"},
};

// Walks the table and returns the string literal stored there, so the pointer stays valid for the
// whole run. A value the table lacks yields an empty string rather than an error, so a new
// enumerator needs its table entry before its lines carry a name.
template <typename Enum, std::size_t N> const char *nameOf(const Name<Enum> (&names)[N], Enum value)
{
    for (const Name<Enum> &n : names) {
        if (n.value == value)
            return n.name;
    }
    return "";
}

// Keeps the key in the object with null as its value, where the fields set under an `if` drop the
// key altogether.
Json orNull(const std::optional<int> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

Json bytesJson(const std::vector<std::uint8_t> &bytes)
{
    // Started as an array so that no bytes give [] and not null, which a default-constructed Json
    // would print.
    Json list = Json::array();
    for (std::uint8_t b : bytes)
        list.push_back(b);
    return list;
}

} // namespace

const char *stageName(OtaStage stage)
{
    return nameOf(STAGES, stage);
}

const char *operationName(OtaOperation operation)
{
    return nameOf(OPERATIONS, operation);
}

const char *resultName(OtaResult result)
{
    return nameOf(RESULTS, result);
}

const char *reasonName(OtaReason reason)
{
    // The engine's names are English identifiers of its own, not texts.
    return OtaCodes::reasonName(reason);
}

const char *scanModeName(int scan_mode)
{
    // Just 1 selects multi; 0, 2 or a negative number all come out as single.
    return scan_mode == 1 ? "multi" : "single";
}

QString timeStamp()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

Json line(const char *type)
{
    Json json;
    json["schema"] = SCHEMA_VERSION;
    json["time"] = timeStamp().toStdString();
    json["type"] = type;
    return json;
}

Json stageStarted(const OtaStageStart &start, const QString &text)
{
    Json json = line("stage");
    json["stage"] = stageName(start.stage);
    json["operation"] = operationName(start.operation);
    json["text"] = text.toStdString();
    // The fields depend on the stage, so a reader has to look at `stage` before expecting one of
    // them.
    switch (start.stage) {
    case OtaStage::SetConfig:
        json["power_dbm"] = start.power_dbm;
        json["freq_mhz"] = start.freq_mhz;
        json["addr"] = bytesJson(start.addr);
        break;
    case OtaStage::Scan:
        json["scan_mode"] = scanModeName(start.scan_mode);
        json["scan_timeout_s"] = start.scan_timeout_s;
        break;
    case OtaStage::SetFwInfo:
        json["sector_num"] = start.sector_num;
        json["image_sum"] = start.image_sum;
        break;
    case OtaStage::SingleCheck:
        json["expected_id"] = orNull(start.device_id);
        json["image_sum"] = start.image_sum;
        break;
    default: // the other stages start with nothing to tell
        break;
    }
    return json;
}

Json stageFinished(const OtaStageEnd &end, const StageFacts &facts, const QString &text,
                   std::optional<double> used_s, std::optional<double> total_s)
{
    Json json = line("stage_end");
    json["stage"] = stageName(end.stage);
    json["operation"] = operationName(end.operation);
    json["result"] = resultName(end.result);
    json["reason"] = reasonName(end.reason);
    json["text"] = text.toStdString();
    // A missing time leaves its key out; a measured 0.0 is still written, since the test is on the
    // optional and not on the number.
    if (used_s)
        json["used_s"] = RecordTable::rounded(*used_s, SECONDS_DECIMALS);
    if (total_s)
        json["total_s"] = RecordTable::rounded(*total_s, SECONDS_DECIMALS);
    switch (end.stage) {
    case OtaStage::Scan:
        json["scan_mode"] = scanModeName(end.scan_mode);
        json["devices"] = bytesJson(end.devices);
        break;
    case OtaStage::Transfer:
        json["bytes_sent"] = facts.bytes_sent;
        json["bytes_total"] = facts.bytes_total;
        break;
    case OtaStage::CheckResend:
        json["passes"] = facts.passes.size();
        // What the dongle last reported missing and never confirmed since;
        // none once it reported every packet.
        json["missing"] = end.result == OtaResult::Success || facts.passes.empty() ? std::vector<int>{}
                                                                                    : facts.passes.back().missing;
        break;
    case OtaStage::SingleCheck: {
        // The engine names only the value that differed: a device that
        // answered the expected ID with another sum, or another ID (its sum
        // unknown); a success means it answered exactly what was expected.
        std::optional<int> answered_id = end.answered_id;
        std::optional<int> answered_sum = end.answered_sum;
        // With ID 7 and sum 26 expected: success reports 7 and 26; a failure naming only sum 27
        // reports 7 and 27; a failure naming only ID 9 reports 9 and null; a failure naming
        // neither reports null twice.
        if (end.result == OtaResult::Success) {
            answered_id = facts.expected_id;
            answered_sum = facts.image_sum;
        } else if (end.answered_sum && !end.answered_id) {
            answered_id = facts.expected_id;
        }
        json["expected_id"] = orNull(facts.expected_id);
        json["image_sum"] = orNull(facts.image_sum);
        json["answered_id"] = orNull(answered_id);
        json["answered_sum"] = orNull(answered_sum);
        break;
    }
    default: // the other stages end with their result alone
        break;
    }
    return json;
}

Json resendPass(const OtaResendPass &pass)
{
    Json json = line("resend");
    json["stage"] = stageName(OtaStage::CheckResend);
    json["pass"] = pass.pass;
    json["missing"] = pass.missing;
    return json;
}

Json operationFinished(int attempt, const OtaOperationEnd &end)
{
    Json json = line("operation_end");
    json["operation"] = operationName(end.operation);
    json["attempt"] = attempt;
    json["result"] = resultName(end.result);
    json["reason"] = reasonName(end.reason);
    // Null when the operation ended without a stage to name.
    json["stage"] = end.stage ? Json(stageName(*end.stage)) : Json(nullptr);
    json["devices"] = bytesJson(end.devices);
    return json;
}

// Has no head of its own, as it is meant to be nested in another line; the caller may append to
// it, as the result line does with `order`. An absent answer leaves its key out instead of writing
// null.
Json deviceOutcome(int id, const QString &outcome, std::optional<int> answered_id, std::optional<int> answered_sum)
{
    Json device{{"id", id}, {"outcome", outcome.toStdString()}};
    if (answered_id)
        device["answered_id"] = *answered_id;
    if (answered_sum)
        device["answered_sum"] = *answered_sum;
    return device;
}

} // namespace CliJson
