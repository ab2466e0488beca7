/*
 * Folds summary rows into one bar per day and paints them as a bar chart. setRows() replaces bars_
 * and setTitle() the heading; both only schedule a repaint, and paintEvent() draws from these two
 * members. The highest rate sets the scale, so bar heights compare the days with each other.
 */
#include "units_per_hour_chart.h"

#include <QPainter>

#include <algorithm>
#include <map>

namespace {

constexpr int kMinWidth = 360;
constexpr int kMinHeight = 140;
constexpr int kMargin = 6;
const QColor kBarColor(0, 150, 60);
const QColor kAxisColor(100, 100, 100);

} // namespace

UnitsPerHourChart::UnitsPerHourChart(QWidget *parent) : QWidget(parent)
{
    setMinimumSize(kMinWidth, kMinHeight);
}

void UnitsPerHourChart::setRows(const std::vector<SummaryRow> &rows)
{
    struct Day
    {
        double units = 0;
        double hours = 0;
    };
    std::map<QDate, Day> days;
    for (const SummaryRow &r : rows) {
        Day &d = days[r.day];
        d.units += r.units;
        // Rates cannot be added up, so the hours are worked out first: 30 units at 60 per hour
        // took 0.5 h and 30 at 20 took 1.5 h, which makes 60 / 2 = 30 for the day. A row with rate
        // 0 adds its units but no hours.
        if (r.units_per_hour > 0)
            d.hours += r.units / r.units_per_hour;
    }
    bars_.clear();
    // The map is sorted by date, so bars_ runs from the oldest day to the newest; the labels taken
    // from front() and back() depend on that.
    for (const auto &[day, d] : days)
        bars_.push_back({day, d.hours > 0 ? d.units / d.hours : 0.0});
    update();
}

void UnitsPerHourChart::setTitle(const QString &title)
{
    title_ = title;
    update();
}

void UnitsPerHourChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    const QFontMetrics metrics = painter.fontMetrics();
    const int text_h = metrics.height();
    painter.setPen(palette().text().color());
    painter.drawText(QRect(kMargin, kMargin, width() - 2 * kMargin, text_h), Qt::AlignLeft, title_);
    // Without bars, max_element() below would return end(), which must not be dereferenced.
    if (bars_.empty())
        return;

    const double top_value = std::max_element(bars_.begin(), bars_.end(), [](const Bar &a, const Bar &b) {
                                 return a.units_per_hour < b.units_per_hour;
                             })->units_per_hour;
    const QString top_text = QString::number(top_value, 'f', 1);
    const int left = kMargin + metrics.horizontalAdvance(top_text) + kMargin;
    const QRect plot(left, kMargin + text_h + kMargin, width() - left - kMargin,
                     height() - 2 * text_h - 4 * kMargin);
    if (plot.width() <= 0 || plot.height() <= 0)
        return;

    painter.setPen(kAxisColor);
    painter.drawLine(plot.bottomLeft(), plot.bottomRight());
    painter.drawLine(plot.bottomLeft(), plot.topLeft());
    painter.drawText(QRect(kMargin, plot.top() - text_h / 2, left - 2 * kMargin, text_h), Qt::AlignRight,
                     top_text);

    const double slot = static_cast<double>(plot.width()) / static_cast<double>(bars_.size());
    for (size_t i = 0; i < bars_.size(); ++i) {
        // If every rate is 0, this avoids dividing by zero and the bars get no height.
        const double share = top_value > 0 ? bars_[i].units_per_hour / top_value : 0.0;
        const int bar_h = static_cast<int>(share * plot.height());
        const int x = plot.left() + static_cast<int>(slot * static_cast<double>(i)) + 1;
        // Two pixels less than the slot leave a gap between bars; with many days a bar still keeps
        // one pixel. Ten bars on 300 pixels have slots of 30 and are 28 wide.
        const int w = std::max(1, static_cast<int>(slot) - 2);
        painter.fillRect(QRect(x, plot.bottom() - bar_h, w, bar_h), kBarColor);
    }
    const QRect labels(plot.left(), plot.bottom() + kMargin, plot.width(), text_h);
    painter.drawText(labels, Qt::AlignLeft, bars_.front().day.toString(Qt::ISODate));
    if (bars_.size() > 1)
        painter.drawText(labels, Qt::AlignRight, bars_.back().day.toString(Qt::ISODate));
}
