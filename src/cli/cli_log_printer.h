#pragma once

#include "ota_device_owner.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdio>
#include <optional>
#include <vector>

class CliEventQueue;
class LanguageControl;

// How a run ended, as the front end reports it.
struct CliResult
{
    QString command;
    int exit_code = 0;
    QString status;    // "success", "failure", "stopped", "port_error"
    QString stage_key; // language key of the stage, e.g. "up_verify"; may be empty
    QString message;
    QString hint;
    std::vector<int> devices;
};

// The log of one run on the terminal: the engine's log lines as plain text
// (coloured on a terminal) or as JSON lines, a progress bar on a terminal,
// and the final result. The engine calls setDisplay, resetTime and
// setProgress on its operation thread; everything is printed on the thread
// that drains the queue, in the order of the calls. What a line is (a stage
// title, a result) comes from the line's stage and role, never from its
// words, sizes or colours.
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

    // Both marks to now: the start of a run's log.
    void startView();
    void printResult(const CliResult &result);

    QString currentStageKey() const { return stage_key; }
    QString stageTitle(const QString &key) const;

    // One log line as text; used and total are the appended times, if asked for.
    static QString formatLine(const OtaLogLine &line, std::optional<double> used, std::optional<double> total,
                              bool color);
    // The progress bar of a stage: bytes, KiB/s and time left for the transfer,
    // the time spent for a scan.
    static QString progressText(const QString &stage_key, double max_value, double value, double elapsed_s);

private:
    struct Entry
    {
        OtaLogLine line;
        std::optional<double> used;
        std::optional<double> total;
    };

    void print(const Entry &entry);
    void showProgress(const QString &key, double max_value, double value);
    void writeOut(const QString &text);
    void writeJson(const QString &json);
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

    QString stage_key;
    double stage_start = 0;
    bool bar_shown = false;
    int last_percent = -1;
    double last_bar_draw = -1;
    bool line_open = false;
};
