/*
 * Carries the engine's events from the operation thread to the widgets. operationFinished() and
 * progress() reduce each event to integers and emit a signal, and the queued connections made in
 * the constructor deliver it to setOvered() or the bar on the thread this object lives in. The
 * label, the bar and the last result belong to that side; the percentage is used from both and is
 * therefore atomic.
 */
#include "ota_report_adapter.h"

#include "function.h"
#include "language_control.h"
#include "ota_transfer_rate.h"

#include <QLabel>
#include <QProgressBar>

namespace {

constexpr int RESULT_SIZE = 5; // rich-text size of the result

OtaResult resultOf(int result)
{
    return result == OtaReportAdapter::RESULT_SUCCESS   ? OtaResult::Success
           : result == OtaReportAdapter::RESULT_FAILURE ? OtaResult::Failure
                                                        : OtaResult::Stopped;
}

OtaOperation operationOf(int mode)
{
    return mode == OtaReportAdapter::MODE_UPDATE ? OtaOperation::Upgrade
           : mode == OtaReportAdapter::MODE_SCAN ? OtaOperation::Scan
                                                 : OtaOperation::Config;
}

} // namespace

OtaReportAdapter::OtaReportAdapter(QProgressBar &bar_, QLabel &result_label_, const LanguageControl &language_,
                                   Ended ended_, QObject *parent)
    : QObject(parent), bar(bar_), result_label(result_label_), language(language_), ended(std::move(ended_))
{
    // Widgets may only be touched on the GUI thread, so both connections are queued. They share
    // one receiver, which keeps the order of emission: a last progress value reaches the bar
    // before the end that follows it.
    connect(this, &OtaReportAdapter::overed, this, &OtaReportAdapter::setOvered, Qt::QueuedConnection);
    connect(this, &OtaReportAdapter::progress_updated, this, [this](int value) { bar.setValue(value); },
            Qt::QueuedConnection);
}

void OtaReportAdapter::operationFinished(const OtaOperationEnd &end)
{
    switch (end.operation) {
    case OtaOperation::Upgrade:
        setOver(MODE_UPDATE, end.result == OtaResult::Success   ? RESULT_SUCCESS
                             : end.result == OtaResult::Failure ? RESULT_FAILURE
                                                                : RESULT_STOPPED);
        break;
    case OtaOperation::Config:
        // The result of a configuration or scan is dropped here; setOvered() looks at the number
        // only for an upgrade.
        setOver(MODE_CONFIG, 0);
        break;
    case OtaOperation::Scan:
        setOver(MODE_SCAN, 0);
        break;
    }
}

void OtaReportAdapter::progress(const OtaProgress &report)
{
    setProgressView(report.max_value, report.value);
}

void OtaReportAdapter::setOver(int mode, int result)
{
    emit overed(mode, result, QPrivateSignal());
}

void OtaReportAdapter::setProgressView(double max_value, double value)
{
    const int p = OtaTransferRate::percent(value, max_value);
    // The exchange stores the new percentage and returns the old one in a single step, so reports
    // giving 40, 40 and 41 emit two signals, not three.
    if (percent.exchange(p) != p)
        emit progress_updated(p, QPrivateSignal());
}

void OtaReportAdapter::resetProgress()
{
    // The stored percentage has to go back together with the bar. If it stayed at 100, a next run
    // whose first report gave 100 would emit nothing and leave the bar at 0.
    percent = 0;
    bar.setValue(0);
}

void OtaReportAdapter::setOvered(int mode, int result)
{
    // The end of a scan or configuration leaves the last upgrade's result on display.
    if (mode == MODE_UPDATE) {
        last_result = result;
        resetResultView();
    }
    if (ended)
        ended(operationOf(mode));
}

void OtaReportAdapter::clearResult()
{
    last_result.reset();
    resetResultView();
}

std::optional<OtaResult> OtaReportAdapter::lastResult() const
{
    if (!last_result)
        return std::nullopt;
    return resultOf(*last_result);
}

const char *OtaReportAdapter::resultKey(OtaResult result)
{
    return result == OtaResult::Success ? "success" : result == OtaResult::Failure ? "fail" : "up_stopped";
}

void OtaReportAdapter::resetResultView()
{
    const std::optional<OtaResult> result = lastResult();
    if (!result) {
        result_label.clear();
        return;
    }
    const QColor color = *result == OtaResult::Success   ? Function::successColor()
                         : *result == OtaResult::Failure ? Function::failColor()
                                                         : Function::askColor();
    result_label.setText(Function::getHtmlStr(language.getStr(QString::fromLatin1(resultKey(*result))), color,
                                              RESULT_SIZE, true));
}
