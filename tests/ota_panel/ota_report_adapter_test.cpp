/*
 * Checks that reports made on a worker thread reach a progress bar, a label and an end callback.
 * Each test builds the adapter around real widgets, reports from a short-lived thread and then
 * runs the event loop through qWaitFor until the effect can be seen. The end of an upgrade appears
 * in the label and can be drawn again after a language change, while the ends of a configuration
 * or a scan reach the callback and leave that text alone.
 */
#include "function.h"
#include "language_control.h"
#include "language_string_dict.h"
#include "ota_report_adapter.h"

#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

namespace {

// An upper limit in milliseconds: qWaitFor returns as soon as its condition holds.
constexpr int kWaitMs = 5000;

class OtaReportAdapterTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The texts have to be loaded before any is looked up. The tests start in mode 1, and the
        // upgrade test switches to mode 0 later.
        language.load(language_string_dict());
        language.setMode(1);
    }

    // Reports from an operation thread, as the device controller makes them.
    void fromWorker(const std::function<void()> &report) { std::thread(report).join(); }

    // Looks the text up in the mode set at the time of the call, so an expectation built after
    // setMode is in the new language.
    QString tr(const char *key) const { return language.getStr(QString::fromLatin1(key)); }

    LanguageControl language;
    QProgressBar bar;
    QLabel label;
    std::vector<OtaOperation> ends;
    // Declared last, so that it is built after the widgets, the language and `ends`, which it is
    // handed, and destroyed before them.
    OtaReportAdapter adapter{bar, label, language, [this](OtaOperation op) { ends.push_back(op); }};
};

struct UpgradeEndCase
{
    const char *name;
    OtaResult result;
    // The key of the text rather than the text itself, so that one row serves both languages.
    const char *key;
    QColor color;
};

class OtaReportAdapterUpgradeTest : public OtaReportAdapterTest, public testing::WithParamInterface<UpgradeEndCase>
{
};

TEST_P(OtaReportAdapterUpgradeTest, ShowsTheUpgradesEndInLargeColouredText)
{
    const UpgradeEndCase &c = GetParam();
    OtaOperationEnd end;
    end.operation = OtaOperation::Upgrade;
    end.result = c.result;
    fromWorker([&] { adapter.operationFinished(end); });
    // The worker has already ended here, since fromWorker joins it; what is left is to let the
    // event loop run.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !ends.empty(); }, kWaitMs));
    EXPECT_EQ(ends, std::vector<OtaOperation>{OtaOperation::Upgrade});
    EXPECT_EQ(label.text(), Function::getHtmlStr(tr(c.key), c.color, 5, true));
    EXPECT_EQ(adapter.lastResult(), c.result);

    // A language change shows it again; the next upgrade's start clears it.
    language.setMode(0);
    // The label is built again from the kept result, so it must now match the text of mode 0.
    adapter.resetResultView();
    EXPECT_EQ(label.text(), Function::getHtmlStr(tr(c.key), c.color, 5, true));
    adapter.clearResult();
    EXPECT_TRUE(label.text().isEmpty());
    EXPECT_FALSE(adapter.lastResult().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Results, OtaReportAdapterUpgradeTest,
    testing::Values(UpgradeEndCase{"success", OtaResult::Success, "success", Function::successColor()},
                    UpgradeEndCase{"failure", OtaResult::Failure, "fail", Function::failColor()},
                    UpgradeEndCase{"stopped", OtaResult::Stopped, "up_stopped", Function::askColor()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(OtaReportAdapterTest, ConfigurationAndScanEndsLeaveTheResultAlone)
{
    OtaOperationEnd upgrade;
    upgrade.operation = OtaOperation::Upgrade;
    upgrade.result = OtaResult::Failure;
    OtaOperationEnd config;
    config.operation = OtaOperation::Config;
    config.result = OtaResult::Failure;
    OtaOperationEnd scan;
    scan.operation = OtaOperation::Scan;
    scan.result = OtaResult::Success;
    // One thread makes all three reports, so their order is fixed and `ends` can be compared as a
    // sequence. The failed upgrade comes first and the successful scan last: an end that wrongly
    // replaced the result would show.
    fromWorker([&] {
        adapter.operationFinished(upgrade);
        adapter.operationFinished(config);
        adapter.operationFinished(scan);
    });
    ASSERT_TRUE(QTest::qWaitFor([this] { return ends.size() == 3; }, kWaitMs));
    EXPECT_EQ(ends, (std::vector<OtaOperation>{OtaOperation::Upgrade, OtaOperation::Config, OtaOperation::Scan}));
    EXPECT_TRUE(label.text().contains(tr("fail")));
    EXPECT_EQ(adapter.lastResult(), OtaResult::Failure);
}

TEST_F(OtaReportAdapterTest, ProgressMovesTheBarByWholePercentages)
{
    // Reports within one percentage are one change of the bar.
    const std::vector<std::pair<double, double>> reports{{1000, 10}, {1000, 12}, {1000, 999}, {3, 2}};
    std::vector<int> seen;
    // valueChanged fires only when the bar's value differs from before, so `seen` holds changes,
    // not reports.
    QObject::connect(&bar, &QProgressBar::valueChanged, [&seen](int v) { seen.push_back(v); });
    fromWorker([&] {
        for (const auto &[max_value, value] : reports) {
            OtaProgress p;
            p.max_value = max_value;
            p.value = value;
            adapter.progress(p);
        }
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar.value() == 66; }, kWaitMs));
    // 10 and 12 of 1000 both give 1 and make one change. 999 of 1000 is 99.9 and is cut to 99, so
    // the bar does not show completion early. 2 of 3 is cut to 66, and the bar may move backwards.
    EXPECT_EQ(seen, (std::vector<int>{1, 99, 66}));

    // A scan time-out of 0 reports 0 of 0: complete.
    adapter.resetProgress();
    // Starting from 0 makes sure that the 100 below comes from the new report.
    EXPECT_EQ(bar.value(), 0);
    OtaProgress none;
    fromWorker([&] { adapter.progress(none); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar.value() == 100; }, kWaitMs));
}

} // namespace
