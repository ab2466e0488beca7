#pragma once

#include "ota_events.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

// The lines of `--json`: one JSON object a line, each with the stream's
// schema version, its time and its type. Field names and the names of
// stages, results and reasons are fixed here, in English, and never come
// from the language table; translated words go only into `text` (and the
// result's `message`, `hint` and `stage_title`). docs/cli-json.md describes
// every line and docs/cli-json.schema.json checks them.
namespace CliJson {

using Json = nlohmann::ordered_json;

// Raised when a line changes in a way a script would notice: a field
// removed, renamed or given another meaning. New fields leave it alone.
constexpr int SCHEMA_VERSION = 1;

// The stage a run's result names when the image could not be loaded.
constexpr const char *IMAGE_STAGE = "load_pg";

// Reasons a run or an attempt can end with beside the engine's.
constexpr const char *REASON_PORT_UNAVAILABLE = "port_unavailable"; // no such port, or it cannot be opened
constexpr const char *REASON_TOO_FEW_DEVICES = "too_few_devices";   // fewer than --expect answered
constexpr const char *REASON_LOG_WRITE_FAILED = "log_write_failed"; // --log-required and the log failed
constexpr const char *REASON_SEVERAL_DEVICES = "several_devices";   // --refuse-several and more than one answered

const char *stageName(OtaStage stage);
const char *operationName(OtaOperation operation);
// "success", "fail" or "stop".
const char *resultName(OtaResult result);
const char *reasonName(OtaReason reason);
const char *scanModeName(int scan_mode);

// The time stamp of a line: UTC, ISO 8601 with milliseconds.
QString timeStamp();

// A line's head: schema, time, type.
Json line(const char *type);

// What a stage started with.
Json stageStarted(const OtaStageStart &start, const QString &text);

// What the command line learnt during a stage, beside the engine's end event.
struct StageFacts
{
    // CheckResend: the passes that found packets missing.
    std::vector<OtaResendPass> passes;
    // SingleCheck: the start's expected device and image sum.
    std::optional<int> expected_id;
    std::optional<int> image_sum;
    // Transfer: the last byte counts reported.
    long long bytes_sent = 0;
    long long bytes_total = 0;
};

// How a stage ended; `used_s` and `total_s` are the times of its result line.
Json stageFinished(const OtaStageEnd &end, const StageFacts &facts, const QString &text,
                   std::optional<double> used_s, std::optional<double> total_s);

Json resendPass(const OtaResendPass &pass);
Json operationFinished(int attempt, const OtaOperationEnd &end);

// One device of a run's result or of a recorded attempt.
Json deviceOutcome(int id, const QString &outcome, std::optional<int> answered_id, std::optional<int> answered_sum);

// The seconds fields of the lines are rounded to milliseconds
// (RecordTable::rounded), what the clocks resolve; no line shows their noise.
constexpr int SECONDS_DECIMALS = 3;

} // namespace CliJson
