#pragma once

#include "ota_events.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <optional>

class LanguageControl;
class QLabel;
class QProgressBar;

// The panel's described reports, derived in this one place from the engine's
// typed events: the end of an operation as setOver(mode, result) and the
// progress as setProgressView(max_value, value). Both run on the operation
// thread and only emit a queued signal; on the GUI thread the end of an
// upgrade shows its result in large coloured text and the progress moves the
// bar.
class OtaReportAdapter : public QObject, public OtaEventListener
{
    Q_OBJECT

public:
    // The operation modes of setOver.
    static constexpr int MODE_UPDATE = 0;
    static constexpr int MODE_CONFIG = 1;
    static constexpr int MODE_SCAN = 2;
    // The results of an upgrade's setOver; configurations and scans give 0.
    static constexpr int RESULT_SUCCESS = 1;
    static constexpr int RESULT_FAILURE = -1;
    static constexpr int RESULT_STOPPED = 0;

    // `ended` hears, on the GUI thread, every end that reached the panel,
    // after the result is shown.
    using Ended = std::function<void(OtaOperation)>;
    OtaReportAdapter(QProgressBar &bar, QLabel &result_label, const LanguageControl &language, Ended ended,
                     QObject *parent = nullptr);

    // Operation thread.
    void progress(const OtaProgress &report) override;
    void operationFinished(const OtaOperationEnd &end) override;

    // GUI thread. At a scan's or upgrade's start the bar goes back to 0.
    void resetProgress();
    // The last upgrade's result does not belong to the next one.
    void clearResult();
    // Shows the last upgrade's result again, in the current language.
    void resetResultView();
    // Of the last upgrade that ended, if any.
    std::optional<OtaResult> lastResult() const;

    // The language key of an upgrade's end.
    static const char *resultKey(OtaResult result);

signals:
    void overed(int mode, int result, QPrivateSignal);
    void progress_updated(int percent, QPrivateSignal);

private:
    void setOver(int mode, int result);
    void setProgressView(double max_value, double value);
    void setOvered(int mode, int result);

    QProgressBar &bar;
    QLabel &result_label;
    const LanguageControl &language;
    Ended ended;
    std::atomic<int> percent{0};
    std::optional<int> last_result; // of the last upgrade that ended
};
