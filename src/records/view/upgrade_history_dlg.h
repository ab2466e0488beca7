#pragma once

#include "upgrade_record.h"

#include <QDialog>

#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class RecordQuery;
class UnitsPerHourChart;

// The upgrade history of this PC: filters, the attempts a page at a time
// (newest first), export to CSV, and the summary per day and image with a
// chart of units per hour. Every read runs on the query's own thread.
class UpgradeHistoryDlg : public QDialog
{
    Q_OBJECT

public:
    static constexpr int PAGE_SIZE = 100;

    UpgradeHistoryDlg(const QString &records_file, QWidget *parent = nullptr);
    ~UpgradeHistoryDlg() override;

private:
    void buildLayout();
    // The filter as the operator set it; nothing when an input is not valid.
    std::optional<RecordFilter> filterOfInputs();
    void search();
    void showPage(int page);
    void exportCsv();
    void onPage(int request, const std::vector<UpgradeRecord> &records, bool more);
    void onSummary(int request, const std::vector<SummaryRow> &rows);
    void onFailed(int request, const QString &error);
    void setStatus(const QString &text, bool error = false);

    RecordQuery *query;
    RecordFilter filter;
    int page = 0;
    int page_request = 0;
    int summary_request = 0;
    int export_request = 0;
    QString export_path;

    QCheckBox *fromCheck;
    QDateTimeEdit *fromEdit;
    QCheckBox *toCheck;
    QDateTimeEdit *toEdit;
    QLineEdit *stationEdit;
    QLineEdit *portEdit;
    QLineEdit *deviceEdit;
    QLineEdit *imageEdit;
    QComboBox *resultCombo;
    QPushButton *searchButton;
    QTableWidget *attemptTable;
    QPushButton *newerButton;
    QPushButton *olderButton;
    QLabel *pageLabel;
    QPushButton *exportButton;
    QTableWidget *summaryTable;
    UnitsPerHourChart *chart;
    QLabel *statusLabel;
};
