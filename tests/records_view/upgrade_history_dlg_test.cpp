/*
 * Runs the upgrade history dialog against a real SQLite file in a temporary folder and checks what
 * an operator would see in its widgets. A test first writes attempts through its own store, which
 * is closed again before the dialog opens the same path. The dialog fills its widgets after
 * construction, so the tests find them by object name and wait with the QTRY macros, which keep
 * the event loop running until a condition holds. Clicks then drive paging, filtering and export,
 * and the file chooser is replaced by a function object held in the global context.
 */
#include "app_context.h"
#include "sqlite_record_store.h"
#include "units_per_hour_chart.h"
#include "upgrade_history_dlg.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Upper limit for one wait in milliseconds, not a fixed delay: a QTRY macro goes on as soon as its
// condition is true.
constexpr int kWaitMs = 20000;

// The export's file chooser answers with the test's own path.
class SavingFunction : public Function
{
public:
    // Set this before clicking export, since the override returns whatever it holds at that
    // moment.
    QString answer;
    QString getSaveFileName(const QString &, const QStringList &, const QString &, const QString &,
                            QWidget *) override
    {
        return answer;
    }
};

// Builds one attempt whose time follows from n alone, so tests can work out dates by hand: n = 39
// gives day 39 / 2 = 19 after March 1 and hour 8 + 4 * 1, which is 2026-03-20 12:00 UTC.
UpgradeRecord attempt(int n, RecordResult result, const QString &station)
{
    UpgradeRecord r;
    // A fresh id for each attempt keeps insertIfAbsent from taking two of them for the same
    // record.
    r.id = QUuid::createUuid();
    // Two a day, from 2026-03-01 08:00 UTC; attempt n is the n-th oldest.
    r.started_utc = QDateTime(QDate(2026, 3, 1).addDays(n / 2), QTime(8 + 4 * (n % 2), 0), Qt::UTC);
    r.station = station;
    r.front_end = QStringLiteral("panel");
    r.port = QStringLiteral("/dev/ttyUSB0");
    r.image_name = QStringLiteral("fw.bin");
    r.image_bytes = 5000;
    r.image_sha256 = QString(64, QLatin1Char('a'));
    // The remainder keeps the device ID within a byte however large n grows; n = 5007 gives 7.
    r.devices = {{n % 250, result == RecordResult::Success ? QStringLiteral("verified") : QStringLiteral("failed"),
                  std::nullopt, std::nullopt}};
    r.result = result;
    r.reason = result == RecordResult::Success ? RecordReason::None : RecordReason::MissingPackets;
    // The 30 s also set the end time below and are what the units per hour in the filter test are
    // worked out from.
    r.duration_ms = 30000;
    r.ended_utc = r.started_utc.addMSecs(*r.duration_ms);
    return r;
}

class UpgradeHistoryDlgTest : public testing::Test
{
protected:
    // The order matters: the context is created before gol() is used, and the chooser and language
    // are in place before init() runs. The language is fixed because the tests compare the
    // dialog's texts word for word.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        AppContext::first_init(qApp);
        auto saving = std::make_unique<SavingFunction>();
        // The plain pointer is taken before the move, as the unique_ptr is empty afterwards. The
        // context owns the object; the fixture just borrows it to set the answer.
        fun = saving.get();
        gol().fun = std::move(saving);
        gol().face_cfg.setConfig({{"language", 1}});
        ASSERT_TRUE(gol().init());
    }

    QString file() const { return dir.filePath(QStringLiteral("records.sqlite")); }

    // `count` attempts, every tenth failed, the last ones on "line-2".
    std::vector<UpgradeRecord> fill(int count, int on_line_2 = 0)
    {
        SqliteRecordStore store(file());
        EXPECT_TRUE(store.open()) << store.lastError().toStdString();
        std::vector<UpgradeRecord> records;
        for (int n = 0; n < count; ++n)
            records.push_back(attempt(n, n % 10 == 9 ? RecordResult::Failure : RecordResult::Success,
                                      n >= count - on_line_2 ? QStringLiteral("line-2") : QStringLiteral("line-1")));
        // The number returned must equal count, which shows that no attempt was dropped as already
        // present. The vector stays in order of age, so front() is the oldest and back() the
        // newest.
        EXPECT_EQ(store.insertIfAbsent(records), std::optional<int>(count));
        return records;
    }

    // T must be the widget's class or a base of it, as findChild matches both type and object name
    // and gives null otherwise; the expectation then prints the name that was looked for.
    template <typename T>
    T *child(QWidget &dlg, const char *name)
    {
        T *w = dlg.findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    QTemporaryDir dir;
    SavingFunction *fun = nullptr;
};

TEST_F(UpgradeHistoryDlgTest, PagesThroughTheAttemptsNewestFirst)
{
    // Thirty more than a page gives exactly two pages, the second one partly filled.
    const auto records = fill(UpgradeHistoryDlg::PAGE_SIZE + 30);
    UpgradeHistoryDlg dlg(file());
    auto *table = child<QTableWidget>(dlg, "attemptTable");
    auto *older = child<QPushButton>(dlg, "olderButton");
    auto *newer = child<QPushButton>(dlg, "newerButton");
    auto *page = child<QLabel>(dlg, "pageLabel");

    // The older button becoming enabled is the sign that the first page has arrived and that more
    // attempts follow it.
    QTRY_VERIFY_WITH_TIMEOUT(older->isEnabled(), kWaitMs);
    EXPECT_EQ(table->rowCount(), UpgradeHistoryDlg::PAGE_SIZE);
    EXPECT_EQ(page->text(), QStringLiteral("Page 1"));
    EXPECT_FALSE(newer->isEnabled());
    // The records hold UTC while the table shows local time, so the expected text is converted the
    // same way and the test holds in any time zone.
    const QString newest = records.back().started_utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    EXPECT_EQ(table->item(0, 0)->text(), newest);

    QTest::mouseClick(older, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(page->text(), QStringLiteral("Page 2"), kWaitMs);
    // Read without a further wait, so the rows must already be in place when the page label
    // changes.
    EXPECT_EQ(table->rowCount(), 30);
    EXPECT_FALSE(older->isEnabled());
    EXPECT_TRUE(newer->isEnabled());
    const QString oldest = records.front().started_utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Row 29 is the last of the 30 rows, so the order runs on across the page break down to the
    // oldest attempt.
    EXPECT_EQ(table->item(29, 0)->text(), oldest);
}

TEST_F(UpgradeHistoryDlgTest, FiltersNarrowTheTableAndTheSummary)
{
    fill(40, 10);
    UpgradeHistoryDlg dlg(file());
    auto *table = child<QTableWidget>(dlg, "attemptTable");
    auto *summary = child<QTableWidget>(dlg, "summaryTable");
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 40, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(summary->rowCount(), 20, kWaitMs); // two attempts a day, one image

    child<QLineEdit>(dlg, "stationEdit")->setText(QStringLiteral("line-2"));
    auto *result = child<QComboBox>(dlg, "resultCombo");
    result->setCurrentIndex(result->findText(QStringLiteral("failure")));
    QTest::mouseClick(child<QPushButton>(dlg, "searchButton"), Qt::LeftButton);

    // Of the last ten attempts (n = 30..39) on line-2, n = 39 failed.
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 1, kWaitMs);
    EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("failure"));
    EXPECT_EQ(table->item(0, 4)->text(), QStringLiteral("line-2"));
    // The summary is waited for separately from the table, and the chart is read after it.
    QTRY_COMPARE_WITH_TIMEOUT(summary->rowCount(), 1, kWaitMs);
    const auto &bars = child<UnitsPerHourChart>(dlg, "unitsPerHourChart")->bars();
    ASSERT_EQ(bars.size(), 1u);
    // Attempt 39 starts 19 days after March 1.
    EXPECT_EQ(bars.front().day, QDate(2026, 3, 20));
    // One unit in an attempt of 30 s.
    EXPECT_DOUBLE_EQ(bars.front().units_per_hour, 120.0);
}

TEST_F(UpgradeHistoryDlgTest, ADeviceIdThatIsNoByteIsRefusedWithoutAQuery)
{
    fill(3);
    UpgradeHistoryDlg dlg(file());
    auto *table = child<QTableWidget>(dlg, "attemptTable");
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 3, kWaitMs);
    // One value just above the range, one just below it, and one that starts with a digit but is
    // not a number as a whole.
    for (const char *text : {"256", "-1", "7x"}) {
        child<QLineEdit>(dlg, "deviceEdit")->setText(QString::fromLatin1(text));
        QTest::mouseClick(child<QPushButton>(dlg, "searchButton"), Qt::LeftButton);
        // Checked right after the click without waiting, so the refusal has to happen within the
        // click itself. The three rows of the earlier query must stay.
        EXPECT_EQ(child<QLabel>(dlg, "statusLabel")->text(),
                  QStringLiteral("The device ID is a whole number from 0 to 255."))
            << text;
        EXPECT_EQ(table->rowCount(), 3) << text;
    }
}

TEST_F(UpgradeHistoryDlgTest, ExportWritesEveryAttemptOfTheFilterAsSafeCsv)
{
    // More than one export batch, so the batches join without a gap or a repeat.
    const int count = 5000 + 7;
    auto records = fill(count);
    {
        // The inner block closes this store before the dialog opens the file.
        SqliteRecordStore store(file());
        ASSERT_TRUE(store.open());
        // With n = count this attempt is newer than all those from fill, so it becomes the first
        // data line of the export. A spreadsheet would run a station starting with an equals sign
        // as a formula.
        UpgradeRecord formula = attempt(count, RecordResult::Success, QStringLiteral("=HYPERLINK(\"x\")"));
        ASSERT_EQ(store.insertIfAbsent({formula}), std::optional<int>(1));
    }
    fun->answer = dir.filePath(QStringLiteral("out.csv"));
    UpgradeHistoryDlg dlg(file());
    auto *status = child<QLabel>(dlg, "statusLabel");
    // There are more attempts than fit a page, so an enabled older button tells that the first
    // query is done before export is clicked.
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(dlg, "olderButton")->isEnabled(), kWaitMs);
    QTest::mouseClick(child<QPushButton>(dlg, "exportButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(status->text().startsWith(QStringLiteral("5008 attempts exported")), kWaitMs);

    QFile out(fun->answer);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = out.readAll().split('\n');
    ASSERT_EQ(lines.size(), count + 1 + 1 + 1); // header, attempts, the empty rest after the last line break
    EXPECT_TRUE(lines[0].startsWith("id,started_utc,"));
    // The leading apostrophe makes the cell plain text in a spreadsheet, and the quotes inside the
    // quoted field are doubled as CSV asks.
    EXPECT_TRUE(lines[1].contains(",\"'=HYPERLINK(\"\"x\"\")\","))
        << lines[1].toStdString();
    // A UUID without braces is 36 characters long and is the first column. A set drops repeats, so
    // 5008 different ids mean that no batch overlaps another.
    QSet<QByteArray> ids;
    for (int i = 1; i <= count + 1; ++i)
        ids.insert(lines[i].left(36));
    EXPECT_EQ(ids.size(), count + 1);
}

TEST_F(UpgradeHistoryDlgTest, RecordsThatCannotBeReadAreSaidInRed)
{
    // A folder stands where the database file should be, which SQLite cannot open as a database.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("records.sqlite")));
    UpgradeHistoryDlg dlg(file());
    auto *status = child<QLabel>(dlg, "statusLabel");
    QTRY_VERIFY_WITH_TIMEOUT(status->text().startsWith(QStringLiteral("The records cannot be read: ")), kWaitMs);
    EXPECT_TRUE(status->styleSheet().contains(QStringLiteral("200, 0, 0")));
    EXPECT_FALSE(child<QPushButton>(dlg, "olderButton")->isEnabled());
}

} // namespace
