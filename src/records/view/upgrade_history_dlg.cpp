/*
 * Shows past upgrade attempts page by page, with a summary table and chart on a second tab, and
 * exports the selection as CSV. search() turns the inputs into `filter` and asks for the summary
 * and the first page; paging and export reuse that stored filter, so edited inputs count only
 * after the next search. RecordQuery answers through signals that carry a request number. The
 * handlers compare it with the last number kept for that kind of request and drop replies to
 * superseded ones.
 */
#include "upgrade_history_dlg.h"

#include "app_context.h"
#include "record_query.h"
#include "record_table.h"
#include "units_per_hour_chart.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

constexpr int kDialogWidth = 980;
constexpr int kDialogHeight = 620;
constexpr int kShaShown = 12; // leading hex digits of an image's SHA-256 in the table
constexpr int kMaxDeviceId = 255;
const QString kDateTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm");

QString str(const char *key)
{
    return gol().language.getStr(QString::fromLatin1(key));
}

// Starts with no rows. The cells are read-only and a click selects the whole row.
QTableWidget *newTable(const QStringList &headers, const char *name, QWidget *parent)
{
    auto *table = new QTableWidget(0, headers.size(), parent);
    table->setObjectName(QString::fromLatin1(name));
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

// The row must already exist, so callers set the row count first. The table owns the new items and
// deletes the ones they replace.
void fillRow(QTableWidget *table, int row, const QStringList &cells)
{
    for (int c = 0; c < cells.size(); ++c)
        table->setItem(row, c, new QTableWidgetItem(cells[c]));
}

} // namespace

// The query object is a child of the dialog, so Qt deletes it along with the dialog.
UpgradeHistoryDlg::UpgradeHistoryDlg(const QString &records_file, QWidget *parent)
    : QDialog(parent), query(new RecordQuery(records_file, this))
{
    setObjectName(QStringLiteral("upgradeHistoryDlg"));
    setWindowTitle(str("history"));
    resize(kDialogWidth, kDialogHeight);
    buildLayout();
    connect(query, &RecordQuery::pageReady, this, &UpgradeHistoryDlg::onPage);
    connect(query, &RecordQuery::summaryReady, this, &UpgradeHistoryDlg::onSummary);
    connect(query, &RecordQuery::failed, this, &UpgradeHistoryDlg::onFailed);
    connect(query, &RecordQuery::csvWritten, this, [this](int request, int attempts) {
        // export_path belongs to the latest export only; without this check, the end of an earlier
        // export would be reported with the wrong path.
        if (request == export_request)
            setStatus(str("h_exported").arg(attempts).arg(QDir::toNativeSeparators(export_path)));
    });
    // Comes last because it reads the inputs made by buildLayout() and its replies need the
    // connections above. No filter is set yet, so the dialog opens with the newest attempts of
    // all.
    search();
}

UpgradeHistoryDlg::~UpgradeHistoryDlg() = default;

void UpgradeHistoryDlg::buildLayout()
{
    // Returns a plain QWidget pointer, hence the casts below; each one names the type created in
    // the same expression.
    const auto named = [](QWidget *w, const char *name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };
    // These dates are only a preset, from a week ago until tomorrow. They have no effect until
    // their box is ticked.
    const QDateTime now = QDateTime::currentDateTime();
    fromCheck = static_cast<QCheckBox *>(named(new QCheckBox(str("h_from"), this), "fromCheck"));
    fromEdit = static_cast<QDateTimeEdit *>(named(new QDateTimeEdit(now.addDays(-7), this), "fromEdit"));
    toCheck = static_cast<QCheckBox *>(named(new QCheckBox(str("h_to"), this), "toCheck"));
    toEdit = static_cast<QDateTimeEdit *>(named(new QDateTimeEdit(now.addDays(1), this), "toEdit"));
    for (QDateTimeEdit *edit : {fromEdit, toEdit}) {
        edit->setDisplayFormat(kDateTimeFormat);
        edit->setCalendarPopup(true);
    }
    stationEdit = static_cast<QLineEdit *>(named(new QLineEdit(this), "stationEdit"));
    portEdit = static_cast<QLineEdit *>(named(new QLineEdit(this), "portEdit"));
    deviceEdit = static_cast<QLineEdit *>(named(new QLineEdit(this), "deviceEdit"));
    imageEdit = static_cast<QLineEdit *>(named(new QLineEdit(this), "imageEdit"));
    resultCombo = static_cast<QComboBox *>(named(new QComboBox(this), "resultCombo"));
    // Must stay at index 0: filterOfInputs() takes any higher index as a chosen result, and this
    // entry carries no data.
    resultCombo->addItem(str("h_any"));
    // Each entry stores its enum value as item data, so the display order need not follow the
    // enum.
    for (RecordResult r : {RecordResult::Success, RecordResult::Failure, RecordResult::Stopped,
                           RecordResult::Interrupted, RecordResult::Running})
        resultCombo->addItem(RecordNames::result(r), static_cast<int>(r));
    searchButton = static_cast<QPushButton *>(named(new QPushButton(str("h_apply"), this), "searchButton"));
    searchButton->setDefault(true);

    auto *filters = new QGridLayout;
    filters->addWidget(fromCheck, 0, 0);
    filters->addWidget(fromEdit, 0, 1);
    filters->addWidget(toCheck, 0, 2);
    filters->addWidget(toEdit, 0, 3);
    filters->addWidget(new QLabel(str("h_result"), this), 0, 4);
    filters->addWidget(resultCombo, 0, 5);
    filters->addWidget(new QLabel(str("h_station"), this), 1, 0);
    filters->addWidget(stationEdit, 1, 1);
    filters->addWidget(new QLabel(str("h_port"), this), 1, 2);
    filters->addWidget(portEdit, 1, 3);
    filters->addWidget(new QLabel(str("dev_id"), this), 1, 4);
    filters->addWidget(deviceEdit, 1, 5);
    filters->addWidget(new QLabel(str("h_image"), this), 2, 0);
    filters->addWidget(imageEdit, 2, 1, 1, 4);
    filters->addWidget(searchButton, 2, 5);

    attemptTable = newTable({str("h_started"), str("h_result"), str("h_reason"), str("h_duration"),
                             str("h_station"), str("h_port"), str("h_image_name"), QStringLiteral("SHA-256"),
                             str("h_devices")},
                            "attemptTable", this);
    newerButton = static_cast<QPushButton *>(named(new QPushButton(str("h_prev"), this), "newerButton"));
    olderButton = static_cast<QPushButton *>(named(new QPushButton(str("h_next"), this), "olderButton"));
    pageLabel = static_cast<QLabel *>(named(new QLabel(this), "pageLabel"));
    exportButton = static_cast<QPushButton *>(named(new QPushButton(str("h_export"), this), "exportButton"));
    auto *pager = new QHBoxLayout;
    pager->addWidget(newerButton);
    pager->addWidget(pageLabel);
    pager->addWidget(olderButton);
    pager->addStretch(1);
    pager->addWidget(exportButton);
    auto *attempts = new QWidget(this);
    auto *attempts_layout = new QVBoxLayout(attempts);
    attempts_layout->addWidget(attemptTable, 1);
    attempts_layout->addLayout(pager);

    summaryTable = newTable({str("h_day"), QStringLiteral("SHA-256"), str("h_image_name"), str("h_attempts"),
                             str("h_units"), str("h_passed"), str("h_failed"), str("h_rate"), str("h_median"),
                             str("h_per_hour")},
                            "summaryTable", this);
    chart = new UnitsPerHourChart(this);
    chart->setObjectName(QStringLiteral("unitsPerHourChart"));
    chart->setTitle(str("h_chart"));
    auto *summary = new QWidget(this);
    auto *summary_layout = new QVBoxLayout(summary);
    summary_layout->addWidget(summaryTable, 2);
    summary_layout->addWidget(chart, 1);

    auto *tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("historyTabs"));
    tabs->addTab(attempts, str("h_attempts"));
    tabs->addTab(summary, str("h_summary"));

    statusLabel = static_cast<QLabel *>(named(new QLabel(this), "statusLabel"));
    // Lets the user select and copy an error text or the path of an export.
    statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(tabs, 1);
    layout->addWidget(statusLabel);

    connect(searchButton, &QPushButton::clicked, this, &UpgradeHistoryDlg::search);
    for (QLineEdit *edit : {stationEdit, portEdit, deviceEdit, imageEdit})
        connect(edit, &QLineEdit::returnPressed, this, &UpgradeHistoryDlg::search);
    connect(newerButton, &QPushButton::clicked, this, [this] { showPage(page - 1); });
    connect(olderButton, &QPushButton::clicked, this, [this] { showPage(page + 1); });
    connect(exportButton, &QPushButton::clicked, this, &UpgradeHistoryDlg::exportCsv);
    // Both stay off until onPage() knows whether there are neighbouring pages.
    newerButton->setEnabled(false);
    olderButton->setEnabled(false);
}

// Returns nullopt only for an unusable device ID. Empty text fields are passed on as empty
// strings, and an unticked date leaves its bound unset.
std::optional<RecordFilter> UpgradeHistoryDlg::filterOfInputs()
{
    RecordFilter f;
    // The field shows local time, while the records are selected by UTC.
    if (fromCheck->isChecked())
        f.from_utc = fromEdit->dateTime().toUTC();
    if (toCheck->isChecked())
        f.to_utc = toEdit->dateTime().toUTC();
    f.station = stationEdit->text().trimmed();
    f.port = portEdit->text().trimmed();
    f.image_sha256 = imageEdit->text().trimmed();
    const QString device = deviceEdit->text().trimmed();
    // An empty field means any device. "0" and "255" are accepted; "256", "-1" and "abc" are
    // refused.
    if (!device.isEmpty()) {
        bool ok = false;
        const int id = device.toInt(&ok, 10);
        if (!ok || id < 0 || id > kMaxDeviceId)
            return std::nullopt;
        f.device_id = id;
    }
    if (resultCombo->currentIndex() > 0)
        f.result = static_cast<RecordResult>(resultCombo->currentData().toInt());
    return f;
}

void UpgradeHistoryDlg::search()
{
    // On a bad device ID the old filter stays in place, so paging and export keep working on the
    // selection still shown in the tables.
    const std::optional<RecordFilter> wanted = filterOfInputs();
    if (!wanted) {
        setStatus(str("h_bad_device"), true);
        return;
    }
    filter = *wanted;
    // The summary covers the whole selection, not one page, so it is requested once per search and
    // not when paging. A reply matches only after the returned number has been stored here.
    summary_request = query->requestSummary(filter);
    showPage(0);
}

void UpgradeHistoryDlg::showPage(int wanted)
{
    // Page 0 holds the newest attempts and higher numbers go further back. `page` changes before
    // the reply arrives, which is why onPage() can use it for the label.
    page = std::max(wanted, 0);
    // With both buttons off, a second click cannot move on from a page that has not been read yet.
    newerButton->setEnabled(false);
    olderButton->setEnabled(false);
    setStatus(str("h_reading"));
    // Overwriting the number makes onPage() ignore the reply to an earlier page request, for
    // instance when a new search starts while a page is still being read.
    page_request = query->requestPage(filter, page, PAGE_SIZE);
}

void UpgradeHistoryDlg::exportCsv()
{
    const QString path = gol().fun->getSaveFileName(str("h_export"), {QStringLiteral("csv")}, QDir::homePath(),
                                                    QStringLiteral("upgrade-history.csv"), this);
    // The user cancelled the file dialog; status and any earlier export stay as they are.
    if (path.isEmpty())
        return;
    export_path = path;
    setStatus(str("h_reading"));
    // Takes the filter of the last search without a page, so the export is not limited to the rows
    // on screen.
    export_request = query->requestCsv(filter, path);
}

void UpgradeHistoryDlg::onPage(int request, const std::vector<UpgradeRecord> &records, bool more)
{
    // A late reply to an older request would otherwise fill the table with rows that do not fit
    // the current filter or page number.
    if (request != page_request)
        return;
    // Also drops surplus rows when this page is shorter than the one before.
    attemptTable->setRowCount(static_cast<int>(records.size()));
    int row = 0;
    for (const UpgradeRecord &r : records) {
        // The cells follow the order of the headers in buildLayout(). Times are turned into local
        // time, matching the filter fields, and the reason stays blank for None.
        fillRow(attemptTable, row++,
                {r.started_utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                 RecordNames::result(r.result),
                 r.reason == RecordReason::None ? QString() : RecordNames::reason(r.reason),
                 RecordTable::seconds(r.duration_ms), r.station, r.port, r.image_name,
                 r.image_sha256.left(kShaShown), RecordTable::devicesText(r)});
    }
    attemptTable->resizeColumnsToContents();
    pageLabel->setText(str("h_page").arg(page + 1));
    newerButton->setEnabled(page > 0);
    // `more` comes with the reply and tells whether an older page exists; the newer direction
    // follows from the page number alone.
    olderButton->setEnabled(more);
    // Replaces the reading message set by showPage(), with an empty text if there are rows to look
    // at.
    setStatus(records.empty() ? str("h_none") : QString());
}

void UpgradeHistoryDlg::onSummary(int request, const std::vector<SummaryRow> &rows)
{
    // Summary and page replies are checked against separate numbers, so paging does not invalidate
    // a summary still on its way.
    if (request != summary_request)
        return;
    summaryTable->setRowCount(static_cast<int>(rows.size()));
    int row = 0;
    for (const SummaryRow &r : rows) {
        QStringList cells = RecordTable::summaryCells(r);
        // Relies on summaryCells() giving the image's SHA-256 as its second cell, where the header
        // has it too. A change of column order has to be made in both places.
        cells[1] = cells[1].left(kShaShown);
        fillRow(summaryTable, row++, cells);
    }
    summaryTable->resizeColumnsToContents();
    // The chart gets the full rows, not the shortened cells, and merges the images of a day
    // itself.
    chart->setRows(rows);
}

void UpgradeHistoryDlg::onFailed(int request, const QString &error)
{
    // Errors of superseded requests are dropped, so they cannot overwrite the status of a newer
    // one.
    if (request != page_request && request != summary_request && request != export_request)
        return;
    setStatus(str("h_read_fail").arg(error), true);
    // A failed summary or export says nothing about the page on display, so only a failed page
    // touches the pager.
    if (request == page_request)
        olderButton->setEnabled(false);
}

void UpgradeHistoryDlg::setStatus(const QString &text, bool error)
{
    // The empty style sheet takes away the red left by an earlier error.
    statusLabel->setStyleSheet(error ? QStringLiteral("color: rgb(200, 0, 0);") : QString());
    statusLabel->setText(text);
}
