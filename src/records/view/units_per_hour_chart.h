#pragma once

#include "upgrade_record.h"

#include <QDate>
#include <QWidget>

#include <vector>

// A small bar chart of units per hour, one bar per UTC day of the summary,
// painted with Qt alone.
class UnitsPerHourChart : public QWidget
{
    Q_OBJECT

public:
    struct Bar
    {
        QDate day;
        double units_per_hour = 0;
    };

    explicit UnitsPerHourChart(QWidget *parent = nullptr);

    // A day's rate is its units over the hours its images were upgraded in.
    void setRows(const std::vector<SummaryRow> &rows);
    const std::vector<Bar> &bars() const { return bars_; }
    void setTitle(const QString &title);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::vector<Bar> bars_;
    QString title_;
};
