#pragma once

#include "ota_device_owner.h"
#include "ota_events.h"

class LanguageControl;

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
    static constexpr int TITLE_SIZE = 16;

    OtaLogFormatter(OtaLogSink &log, const LanguageControl &language);

    void stageStarted(const OtaStageStart &start) override;
    void deviceFound(const OtaDeviceFound &found) override;
    void resendPass(const OtaResendPass &pass) override;
    void stageFinished(const OtaStageEnd &end) override;
    // The operation ended because the program itself failed: what failed.
    void internalError(const QString &what);

    // "0x{:2X}": at least two upper-case digits, filled with a space.
    static QString sumText(int sum);

private:
    QString text(const char *key) const;
    void title(OtaStage stage, LogColor color, int end);
    void value(OtaStage stage, const QString &label, const QString &value, LogColor color,
               const QString &unit = QString(), bool value_bold = true);
    void mismatch(OtaStage stage, const QString &label, const QString &value);
    void warning(OtaStage stage, const char *key);
    void result(OtaStage stage, OtaResult result);

    OtaLogSink &log;
    const LanguageControl &language;
};
