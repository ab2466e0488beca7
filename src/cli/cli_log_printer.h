#pragma once

#include "cli_json_lines.h"
#include "ota_device_owner.h"
#include "ota_transfer_rate.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

class CliEventQueue;
class LanguageControl;

// What a run learnt of one scanned device.
struct CliDeviceOutcome
{
    int id = 0;
    int order = 0;   // 1.. in the order the scan found them
    QString outcome; // "found", "verified", "delivered", "mismatch", "failed", "stopped"
    std::optional<int> answered_id;  // mismatch: what the device answered
    std::optional<int> answered_sum;
};

// How a run ended, as the front end reports it.
struct CliResult
{
    QString command;
    int exit_code = 0;
    QString status;    // "success", "failure", "stopped", "port_error"
    QString stage_key; // language key of the stage, e.g. "up_verify"; may be empty
    QString stage_name; // the stage's name in JSON; empty with stage_key
    QString reason;     // why it ended: the engine's reason names and CliJson's own
    QString message;
    QString hint;
    std::vector<int> devices; // scanned IDs, as earlier versions printed them
    std::vector<CliDeviceOutcome> outcomes;
    std::vector<OtaResendPass> resend_passes; // of the last attempt
    int attempts = 1;
    std::optional<long long> image_size; // bytes of the image file
    QString sha256;
    QString port;
    QString tool_version;
    double duration_s = 0;
    // upgrade: the attempt's record, and what waits for the line database
    QString record_id;
    QString records_file;
    QString records_error;            // the records file could not be written
    std::optional<int> records_pending; // only when a line database is configured
    QString records_line_error;
};

// The log of one run on the terminal: the engine's log lines as plain text
// (coloured on a terminal) or as JSON lines, a progress bar on a terminal,
// and the final result. The engine calls setDisplay, resetTime and
// setProgress on its operation thread; everything is printed on the thread
// that drains the queue, in the order of the calls. What a line is (a stage
// title, a result) comes from the line's stage and role, never from its
// words, sizes or colours.
//
// In JSON the typed events make the lines: a stage title is held until its
// stage's start event arrives (with the values logged under it) and printed
// as one `stage` line; a result line is held until its stage's end event
// and printed as one `stage_end` line, its words only in `text`.
class CliLogPrinter : public QObject, public OtaLogSink
{
    Q_OBJECT
public:
    enum class Format { Text, Color, Json };

    static constexpr LogColor HEAD_COLOR{0, 0, 255};     // the indentation arrow
    static constexpr LogColor TIME_COLOR{100, 100, 100}; // appended times
    static constexpr int TIME_DECIMALS = 3;
    static constexpr int BAR_REDRAW_MS = 200;

    // Lines and progress logged on another thread reach the output through `queue`.
    CliLogPrinter(Format format, bool progress_bar, const LanguageControl &language, CliEventQueue &queue,
                  std::FILE *out, std::FILE *err, QObject *parent = nullptr);

    void setDisplay(const OtaLogLine &line) override;
    void resetTime(bool first = false, bool last = true) override;
    void setProgress(const OtaProgress &progress);

    // Only the result (and, in JSON, the device and attempt events).
    void setQuiet(bool on) { quiet = on; }
    // Also writes the text log to `path` (replaced), line by line as it
    // happens. False when the file cannot be written.
    bool openLogFile(const QString &path);
    QString logFileError() const;
    // The first write to the log file that failed (a full disk), in words;
    // empty while every line went. Reported once on stderr as it happens,
    // and in the result. Nothing more is written to the file after it.
    QString logWriteFailure() const { return log_failure; }

    // On the printer's thread, each after the log lines the engine wrote for it.
    void printStageStart(const OtaStageStart &start);
    void printStageEnd(const OtaStageEnd &end);
    void printResend(const OtaResendPass &pass);
    void printDevice(int attempt, const OtaDeviceFound &found);
    void printOperationEnd(int attempt, const OtaOperationEnd &end);
    // `reason` and `stage` name why the last attempt failed, `why` in words.
    void printAttempt(int attempt, int attempts, const QString &why, const QString &reason,
                      const std::optional<OtaStage> &stage);

    // Both marks to now: the start of a run's log.
    void startView();
    // Prints the result and gives the run's exit code: the result's own, or
    // a failure when the log is required and could not be written.
    int printResult(CliResult result);
    // A log file that cannot be written fails a run that succeeded otherwise.
    void setLogRequired(bool on) { log_required = on; }

    // The engine's 24-bit colour as one of the 16 basic terminal colours,
    // chosen to read on dark and light backgrounds; nullopt: the default.
    static std::optional<int> basicColor(const LogColor &color);
    // Whether colours go to a terminal: not when NO_COLOR is set (any value
    // but empty) or --no-color was given.
    static bool colorWanted(bool terminal, bool no_color_option);
    // Whether the stream is a terminal (a console on Windows).
    static bool isTerminal(std::FILE *stream);

    // One log line as text; used and total are the appended times, if asked for.
    static QString formatLine(const OtaLogLine &line, std::optional<double> used, std::optional<double> total,
                              bool color);
    // The progress bar of a stage: bytes, KiB/s and time left for the transfer,
    // the time spent for a scan.
    static QString progressText(OtaStage stage, double max_value, double value, double elapsed_s,
                                std::optional<double> bytes_per_s = std::nullopt,
                                std::optional<double> seconds_left = std::nullopt);

signals:
    // The first failed write to stdout; the run stops as on Ctrl+C.
    void outputFailed();
    // The first failed write to the log file.
    void logWriteFailed();

private:
    struct Entry
    {
        OtaLogLine line;
        std::optional<double> used;
        std::optional<double> total;
    };

    void print(const Entry &entry);
    void printJson(const Entry &entry);
    void printLogJson(const Entry &entry);
    // Lines held for an event that did not come, as they are.
    void flushHeld();
    // Whether typed JSON lines are printed at all.
    bool jsonShown() const { return format == Format::Json && !quiet; }
    void showProgress(const OtaProgress &progress);
    void writeOut(const QString &text);
    void writeRaw(const QByteArray &bytes);
    void writeLog(const QString &text);
    void writeErr(const QString &text);
    // The lines that sum up a run: devices, resend passes, image, port.
    QString summaryText(const CliResult &result) const;
    // The last line of a run: on stdout for a success, on stderr otherwise.
    QString finalLine(const CliResult &result, const QString &stage) const;
    void writeJson(const CliJson::Json &json);
    void clearBar();
    double now() const;

    const Format format;
    const bool bar_enabled;
    const LanguageControl &language;
    CliEventQueue &queue;
    std::FILE *out;
    std::FILE *err;
    QElapsedTimer clock;
    // Marks in seconds of `clock`, set by whichever thread logs.
    std::atomic<double> start_mark{0};
    std::atomic<double> last_mark{0};

    std::optional<OtaStage> stage; // of the last title
    double stage_start = 0;
    // JSON: a title and the lines under it waiting for the stage's start
    // event; a result line waiting for its end event.
    std::optional<Entry> held_title;
    std::vector<Entry> held_details;
    std::optional<Entry> held_result;
    CliJson::StageFacts facts; // of the stage under way
    OtaTransferRate rate; // of the transfer under way
    bool bar_shown = false;
    int bar_width = 0; // characters of the bar on screen
    int last_percent = -1;
    double last_bar_draw = -1;
    bool line_open = false;
    bool log_line_open = false;
    bool out_broken = false;
    bool quiet = false;
    bool log_required = false;
    std::unique_ptr<QFile> log_file;
    QString log_failure;
};
