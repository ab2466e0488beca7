#pragma once

#include "ota_device_owner.h"
#include "ota_events.h"

#include <cstddef>
#include <optional>
#include <vector>

class LanguageControl;
struct OtaProgramInfo;

// Who asked for a running upgrade to stop.
enum class OtaStopBy { Button, CloseLink, Exit, Reopen };

// Which image a line about the firmware image names.
enum class OtaImageEvent {
    Loaded,   // the operator loaded it
    Reloaded, // the file changed on disk and was read again before an upgrade
    Upgrading // the image an upgrade is about to send
};

// The closing line of an upgrade.
struct OtaUpgradeSummary
{
    OtaResult result = OtaResult::Success;
    std::optional<long long> image_size; // bytes of the file, when an image is loaded
    double total_s = 0;                  // from the start of the upgrade
    std::optional<double> kib_s;         // over the transfer, when it sent anything
    std::size_t devices = 0;             // found by the last scan
};

// Turns the device controller's typed reports into the log lines of the
// operator's log: titles, values, results, their colours, sizes and timing
// flags. The one place that knows how a step looks in the log; the panel's
// log view and the command line's text output both print what it writes.
class OtaLogFormatter : public OtaEventListener
{
public:
    static constexpr LogColor GREY{100, 100, 100};
    static constexpr LogColor BLACK{0, 0, 0};
    static constexpr LogColor RED{200, 0, 0};
    static constexpr LogColor GREEN{0, 200, 0};
    static constexpr LogColor STAGE{0, 204, 153};
    static constexpr LogColor COUNT_BLUE{0, 26, 255};
    static constexpr LogColor RESEND{255, 100, 0};
    static constexpr LogColor ASK{255, 100, 0};
    static constexpr LogColor VALUE_BLUE{0, 0, 255};
    static constexpr int TITLE_SIZE = 16;

    OtaLogFormatter(OtaLogSink &log, const LanguageControl &language);

    void stageStarted(const OtaStageStart &start) override;
    void deviceFound(const OtaDeviceFound &found) override;
    void resendPass(const OtaResendPass &pass) override;
    void stageFinished(const OtaStageEnd &end) override;
    // The operation ended because the program itself failed: what failed.
    void internalError(const QString &what);

    // The front end's own lines around the operations.
    void image(OtaImageEvent event, const OtaProgramInfo &info, int sum);
    void upgradeSummary(const OtaUpgradeSummary &summary);
    // Written before the stop is asked for: who stopped, then where it ended.
    void stopRequested(OtaStopBy who, OtaStage stage);
    void openFailed(const QString &device, const QString &reason, const QString &hint);
    void portVanished(const QString &port_name);
    void logWriteFailed(const QString &path, const QString &reason);
    // "log_write_err: path", as the log line and the status notice say it.
    QString logWriteFailedText(const QString &path) const;

    // "0x{:2X}": at least two upper-case digits, filled with a space.
    static QString sumText(int sum);
    // "0x1388(4.883 KB)": bytes in hexadecimal and in KB with up to 3 decimals.
    static QString sizeText(long long bytes);

private:
    QString text(const char *key) const;
    void title(OtaStage stage, LogColor color, int end);
    void value(OtaStage stage, const QString &label, const QString &value, LogColor color,
               const QString &unit = QString(), bool value_bold = true);
    void mismatch(OtaStage stage, const QString &label, const QString &value);
    void warning(OtaStage stage, const char *key);
    void result(OtaStage stage, OtaResult result);
    // A line of its own between the operations' lines.
    void frontLine(const QStringList &texts, std::vector<std::optional<LogColor>> colors, std::vector<bool> bolds);

    OtaLogSink &log;
    const LanguageControl &language;
};
