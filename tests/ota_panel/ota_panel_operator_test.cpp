// What the operator sees of runs that overlap: a new upgrade after an old
// result, RF settings not yet sent, a link closed or opened again while an
// upgrade runs, and the log folder.
#include "ota_panel_fixture.h"

#include <QFileInfo>
#include <QStyle>
#include <QStyleOptionFrame>

#include <functional>
#include <string>

namespace {

// The log files below `log_dir`, oldest first (their names carry the time).
QStringList logFiles(const QString &log_dir)
{
    QStringList texts;
    QStringList names = QDir(log_dir).entryList({QStringLiteral("ota_log_*.txt")}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        QFile file(QDir(log_dir).filePath(name));
        if (file.open(QIODevice::ReadOnly | QIODevice::Text))
            texts << QString::fromUtf8(file.readAll());
    }
    return texts;
}

// The first log line that holds `key`'s text.
QString lineWith(const QString &log, const QString &text)
{
    const int at = log.indexOf(text);
    if (at < 0)
        return {};
    const int start = log.lastIndexOf(QLatin1Char('\n'), at) + 1;
    return log.mid(start).section(QLatin1Char('\n'), 0, 0);
}

// Clicks `button` of the message box on screen once `delay_ms` has passed: a
// question the test expects to go away by itself cannot hang the test.
class LateAnswer
{
public:
    LateAnswer(const QString &button, int delay_ms)
    {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [this, button] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            for (QAbstractButton *each : box->buttons()) {
                if (each->text() == button) {
                    clicked = true;
                    QTest::mouseClick(each, Qt::LeftButton);
                }
            }
        });
        timer.start(delay_ms);
    }

    bool clicked = false;

private:
    QTimer timer;
};

TEST_F(OtaPanelTest, ANewUpgradeShowsNoOldResultWhileItRuns)
{
    readySlowUpgrade();
    holdReplies(false);
    click(updateButton());
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(resultLabel()->text().contains(tr("success")));

    holdReplies(true);
    click(updateButton());
    ASSERT_TRUE(panel->updateState());
    EXPECT_TRUE(resultLabel()->text().isEmpty()) << resultLabel()->text().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([this] { return progressBar()->value() >= 16 || !panel->updateState(); },
                                kWaitMs));
    ASSERT_TRUE(panel->updateState());
    EXPECT_TRUE(resultLabel()->text().isEmpty()) << resultLabel()->text().toStdString();

    holdReplies(false);
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(resultLabel()->text().contains(tr("success")));
}

// Each RF input changed while the link is open, the way the operator changes it.
struct RfChangeCase
{
    const char *name;
    std::function<void(Ota24gDlg &)> change;
    SimBytes frame; // what Set Configuration then sends
};

class OtaPanelRfUnsentTest : public OtaPanelTest, public testing::WithParamInterface<RfChangeCase>
{
};

TEST_P(OtaPanelRfUnsentTest, TheScreenSaysSoUntilSetConfigurationSendsThem)
{
    startWindow();
    openSim();
    const auto shownUnsent = [this] {
        return status().contains(tr("rf_unsent")) && setConfigButton()->font().bold() &&
               setConfigButton()->toolTip() == tr("rf_unsent");
    };
    const auto shownSent = [this] {
        return !status().contains(tr("rf_unsent")) && !setConfigButton()->font().bold() &&
               setConfigButton()->toolTip().isEmpty();
    };
    EXPECT_TRUE(shownSent());
    EXPECT_FALSE(panel->rfUnsent());

    GetParam().change(*panel);
    EXPECT_TRUE(panel->rfUnsent());
    EXPECT_TRUE(shownUnsent()) << status().toStdString();
    EXPECT_TRUE(status().contains(tr("ready")));
    // In the other language too.
    gol().language.setMode(0);
    window->setUpdatedView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownUnsent() && status().contains(tr("ready")); }, kWaitMs))
        << status().toStdString();
    EXPECT_NE(tr("rf_unsent"), QStringLiteral("RF settings changed, not yet sent to the dongle: press Set Configuration"));
    gol().language.setMode(1);
    window->setUpdatedView();

    const int before = dongle().count(0x10);
    click(setConfigButton());
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(dongle().count(0x10), before + 1);
    EXPECT_EQ(dongle().received().back().frame, GetParam().frame);
    EXPECT_TRUE(QTest::qWaitFor(shownSent, kWaitMs)) << status().toStdString();
    EXPECT_FALSE(panel->rfUnsent());

    // A closed link has nothing to be sent to.
    GetParam().change(*panel);
    click(openDevButton());
    EXPECT_FALSE(panel->rfUnsent());
    EXPECT_TRUE(shownSent());
}

// Defaults: power 0 dBm, 2510 MHz, address 71 76 41 29.
INSTANTIATE_TEST_SUITE_P(
    Table, OtaPanelRfUnsentTest,
    testing::Values(
        RfChangeCase{"power",
                     [](Ota24gDlg &p) { childOf<MyQComboBox>(p, "txPowCBox")->setCurrentIndex(childOf<MyQComboBox>(p, "txPowCBox")->findText(QStringLiteral("5"))); },
                     SimBytes{0x10, 5, 0x09, 0xCE, 0x71, 0x76, 0x41, 0x29, 0x3D}},
        RfChangeCase{"frequency",
                     [](Ota24gDlg &p) {
                         childOf<MyQComboBox>(p, "freqCBox")->setFocus();
                         QTest::keyClick(childOf<MyQComboBox>(p, "freqCBox"), Qt::Key_A, Qt::ControlModifier);
                         QTest::keyClicks(childOf<MyQComboBox>(p, "freqCBox"), QStringLiteral("2402"));
                         QTest::keyClick(childOf<MyQComboBox>(p, "freqCBox"), Qt::Key_Return);
                     },
                     SimBytes{0x10, 0, 0x09, 0x62, 0x71, 0x76, 0x41, 0x29, 0xCC}},
        RfChangeCase{"address",
                     [](Ota24gDlg &p) {
                         childOf<MyQLineEdit>(p, "addrLEdit")->setFocus();
                         QTest::keyClick(childOf<MyQLineEdit>(p, "addrLEdit"), Qt::Key_A, Qt::ControlModifier);
                         QTest::keyClicks(childOf<MyQLineEdit>(p, "addrLEdit"), QStringLiteral("12 34 56 78"));
                         QTest::keyClick(childOf<MyQLineEdit>(p, "addrLEdit"), Qt::Key_Return);
                     },
                     SimBytes{0x10, 0, 0x09, 0xCE, 0x12, 0x34, 0x56, 0x78, 0xFB}}),
    [](const auto &info) { return std::string(info.param.name); });

// The link is closed within the upgrade's first second (the upgrade runs on)
// and the operator opens it again.
struct ReopenCase
{
    const char *name;
    const char *answer;
};

class OtaPanelReopenTest : public OtaPanelTest, public testing::WithParamInterface<ReopenCase>
{
};

TEST_P(OtaPanelReopenTest, AsksBeforeCuttingTheRunningUpgrade)
{
    const bool yes = QString::fromLatin1(GetParam().answer) == QStringLiteral("Yes");
    readySlowUpgrade();
    click(updateButton());
    click(openDevButton());
    ASSERT_FALSE(panel->openState());
    ASSERT_TRUE(panel->updateState());

    BoxAnswer answer{QString::fromLatin1(GetParam().answer)};
    click(openDevButton());
    ASSERT_EQ(answer.seen.size(), 1u);
    EXPECT_EQ(answer.seen.front().title, tr("stop_up"));
    EXPECT_TRUE(answer.seen.front().text.contains(tr("ask_stop_up")));
    if (!yes) {
        // No: the link stays closed and the upgrade runs on to its end.
        EXPECT_FALSE(panel->openState());
        holdReplies(false);
        ASSERT_TRUE(waitIdle());
        EXPECT_FALSE(panel->openState());
        EXPECT_TRUE(resultLabel()->text().contains(tr("success")));
        return;
    }
    ASSERT_TRUE(QTest::qWaitFor([this] { return panel->openState(); }, kWaitMs));
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(resultLabel()->text().contains(tr("up_stopped")));
    // The new link's log starts clean; the old one got the stop and the summary.
    EXPECT_FALSE(logText().contains(tr("up_summary"))) << logText().toStdString();
    EXPECT_FALSE(logText().contains(tr("stop_stage")));
    // Two links opened within one second share a file name: the files are read as one.
    const QString files = logFiles(path(QStringLiteral("log"))).join(QString());
    EXPECT_TRUE(lineWith(files, tr("stop_by_reopen")).contains(tr("stop_stage"))) << files.toStdString();
    EXPECT_TRUE(lineWith(files, tr("up_summary")).contains(tr("up_stopped"))) << files.toStdString();
    // The new link's radio settings follow the old link's summary.
    EXPECT_LT(files.indexOf(tr("up_summary")), files.lastIndexOf(tr("set_cfg")));
}

INSTANTIATE_TEST_SUITE_P(Table, OtaPanelReopenTest,
                         testing::Values(ReopenCase{"yes", "Yes"}, ReopenCase{"no", "No"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(OtaPanelTest, ClosingTheLinkMidUpgradeKeepsTheStopAndTheSummaryInTheLogFile)
{
    readySlowUpgrade();
    click(updateButton());
    passStopGuard();
    ASSERT_TRUE(panel->updateState());
    {
        BoxAnswer yes(QStringLiteral("Yes"));
        click(openDevButton());
        ASSERT_EQ(yes.seen.size(), 1u);
    }
    ASSERT_FALSE(panel->openState());
    ASSERT_TRUE(QTest::qWaitFor([this] { return logText().contains(tr("up_summary")); }, kWaitMs));
    // A stopped upgrade says so on screen and in the summary.
    EXPECT_TRUE(resultLabel()->text().contains(tr("up_stopped")));
    const QString summary = lineWith(logText(), tr("up_summary"));
    EXPECT_TRUE(summary.contains(tr("up_summary") + QStringLiteral(": ") + tr("up_stopped"))) << summary.toStdString();
    const QStringList files = logFiles(path(QStringLiteral("log")));
    ASSERT_EQ(files.size(), 1);
    EXPECT_FALSE(lineWith(files[0], tr("stop_by_close")).isEmpty()) << files[0].toStdString();
    EXPECT_EQ(lineWith(files[0], tr("up_summary")), summary) << files[0].toStdString();
}

TEST_F(OtaPanelTest, TheStopQuestionGoesAwayWhenTheUpgradeEndsMeanwhile)
{
    readySlowUpgrade();
    click(updateButton());
    passStopGuard();
    ASSERT_TRUE(panel->updateState());
    BoxAnswer seen(QStringLiteral("(no such button)"));
    const LateAnswer no(QStringLiteral("No"), 3 * kWaitMs);
    // Once the question is up, the dongle lets the upgrade end.
    QTimer release;
    QObject::connect(&release, &QTimer::timeout, [&] {
        if (!seen.seen.empty()) {
            release.stop();
            holdReplies(false);
        }
    });
    release.start(10);
    click(openDevButton());
    ASSERT_EQ(seen.seen.size(), 1u);
    EXPECT_FALSE(no.clicked);
    EXPECT_TRUE(seen.seen.front().text.contains(tr("ask_stop_up")));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The upgrade ended by itself; the close the operator asked for went ahead.
    EXPECT_FALSE(panel->updateState());
    EXPECT_TRUE(resultLabel()->text().contains(tr("success")));
    EXPECT_FALSE(panel->openState());
    EXPECT_FALSE(logText().contains(tr("stop_stage")));
}

TEST_F(OtaPanelTest, TheLogFolderIsMadeOnlyOnceLoggingToFilesIsOn)
{
    gol().face_cfg.setConfig({{"ota_log_to_file", false}});
    startWindow();
    EXPECT_EQ(logOutPathLEdit()->text(), QDir::toNativeSeparators(path(QStringLiteral("log"))));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("log"))));
    openSim();
    click(openDevButton());
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("log"))));
    {
        BoxAnswer no(QStringLiteral("No"));
        click(logCkBox());
        ASSERT_EQ(no.seen.size(), 1u);
    }
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("log"))).isDir());
    openSim();
    click(openDevButton());
    EXPECT_EQ(logFiles(path(QStringLiteral("log"))).size(), 1);
}

// The room a line edit has for its text, as it paints it.
int textRoom(QLineEdit *edit)
{
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->rect();
    option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
    const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    const QMargins margins = edit->textMargins();
    return contents.width() - margins.left() - margins.right() - 2 * 2;
}

struct WidestCase
{
    const char *name;
    std::function<QLineEdit *(Ota24gDlg &)> input;
    const char *widest;
};

class OtaPanelWidestTest : public OtaPanelTest, public testing::WithParamInterface<WidestCase>
{
};

TEST_P(OtaPanelWidestTest, TheWidestAcceptedValueIsShownWhole)
{
    startWindow();
    QLineEdit *edit = GetParam().input(*panel);
    const QString widest = QString::fromLatin1(GetParam().widest);
    typeInto(edit, widest);
    ASSERT_EQ(edit->text(), widest);
    ASSERT_TRUE(QTest::qWaitFor([edit] { return edit->isVisible() && edit->width() > 0; }, kWaitMs));
    EXPECT_GT(textRoom(edit), QFontMetrics(edit->font()).horizontalAdvance(widest))
        << "width " << edit->width() << ", maximum " << edit->maximumWidth();
}

INSTANTIATE_TEST_SUITE_P(
    Table, OtaPanelWidestTest,
    testing::Values(
        WidestCase{"pause", [](Ota24gDlg &p) -> QLineEdit * { return childOf<MyQLineEdit>(p, "onceWaitLEdit"); }, "10000"},
        WidestCase{"scan_timeout", [](Ota24gDlg &p) -> QLineEdit * { return childOf<MyQLineEdit>(p, "scanTimeoutLEdit"); }, "999.999"},
        WidestCase{"packet_size", [](Ota24gDlg &p) -> QLineEdit * { return childOf<MyQLineEdit>(p, "transPackSizeLEdit"); }, "255"},
        WidestCase{"packets_per_pause", [](Ota24gDlg &p) -> QLineEdit * { return childOf<MyQLineEdit>(p, "packNumWaitLEdit"); }, "255"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(OtaPanelTest, TheStatusTextMakesWayForTheLogFileErrorAndComesBack)
{
    gol().face_cfg.setConfig({{"ota_log_dir", "blocked"}});
    startWindow();
    // The log folder is replaced by a plain file: the log file cannot be written.
    const QString blocked = path(QStringLiteral("blocked"));
    ASSERT_TRUE(QDir(blocked).removeRecursively());
    QFile plain(blocked);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    openSim();
    ASSERT_TRUE(QTest::qWaitFor([this] { return window->statusBar()->currentMessage().contains(tr("log_write_err")); },
                                kWaitMs));
    EXPECT_TRUE(status().contains(tr("ready")));
    EXPECT_FALSE(window->statusLabel()->isVisible());
    window->statusBar()->clearMessage();
    EXPECT_TRUE(window->statusLabel()->isVisible());
    EXPECT_TRUE(status().contains(tr("ready")));
}

} // namespace

