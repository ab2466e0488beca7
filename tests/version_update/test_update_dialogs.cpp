/*
 * Drives the download strip and the update check dialog as real widgets and compares what they
 * show with tables of cases. The strip tests call its setters, in one test from a worker thread,
 * and poll with waitUntil for effects that reach the widgets later. The check tests let a
 * VersionUpdateControl query a loopback server and read the dialog twice, before and after the
 * answer. Signal spies count progress and cancel signals, so a repeated signal fails a test even
 * when the widgets look right.
 */
#include "loopback_http_server.h"
#include "update_fixtures.h"
#include "update_progress_dlg.h"
#include "version_update_control.h"
#include "version_update_dlg.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

const QByteArray kQueryPath = "/software/version.php";

struct PercentCase
{
    std::int64_t size;
    std::int64_t count;
    int percent;
};

class ProgressPercentTest : public ::testing::TestWithParam<PercentCase>
{
};

TEST_P(ProgressPercentTest, BarShowsTruncatedPercentage)
{
    const PercentCase &c = GetParam();
    QWidget owner;
    UpdateProgressDlg strip(&owner);
    strip.show(QStringLiteral("Download"), QString(), 0);
    strip.setProgressView(c.size, c.count);
    EXPECT_EQ(strip.percent(), c.percent);
    // percent() is right as soon as setProgressView returns, but the bar may take its value later,
    // so it is polled.
    ASSERT_TRUE(waitUntil([&] { return strip.bar()->value() == c.percent; }));
}

// 999 of 1000 is 99.9 and must show 99, so 100 stays reserved for a complete count. A count past
// the size (1500) is held at 100, a negative one (-3) at 0, and a size of 0 gives 100 instead of a
// division by zero.
INSTANTIATE_TEST_SUITE_P(Counts, ProgressPercentTest,
                         ::testing::Values(PercentCase{1000, 0, 0}, PercentCase{1000, 500, 50},
                                           PercentCase{1000, 999, 99}, PercentCase{1000, 1000, 100},
                                           PercentCase{1000, 1500, 100}, PercentCase{1000, -3, 0},
                                           PercentCase{0, 10, 100}));

TEST(UpdateProgressDlgTest, IsAFramelessModalStripThatIgnoresTheMouse)
{
    QWidget owner;
    owner.show();
    UpdateProgressDlg strip(&owner);
    strip.show(QStringLiteral("Download updates"), QString(), 0);
    EXPECT_TRUE(strip.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(strip.windowType(), Qt::SplashScreen);
    // The mouse passes through the strip; only the Cancel button takes a click.
    EXPECT_TRUE(strip.leftLabel()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(strip.rightLabel()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(strip.bar()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(strip.cancelButton()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(strip.cancelButton()->isVisible());
    EXPECT_EQ(strip.windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(strip.size(), QSize(600, 60));
    EXPECT_EQ(strip.leftLabel()->text(), QStringLiteral("Download updates"));
    EXPECT_TRUE(strip.bar()->isTextVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), &strip);
}

// 500 gives 50, 505 gives 50.5 cut to 50 again, and 510 gives 51, so three calls make two signals
// and the second carries 51. The spy starts after show(), which keeps whatever show() emits out of
// the count.
TEST(UpdateProgressDlgTest, OnlyChangedPercentagesReachTheBar)
{
    QWidget owner;
    UpdateProgressDlg strip(&owner);
    strip.show(QString(), QString(), 0);
    QSignalSpy spy(&strip, &UpdateProgressDlg::progress_view);
    strip.setProgressView(1000, 500);
    strip.setProgressView(1000, 505);
    strip.setProgressView(1000, 510);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(0).toInt(), 51);
}

TEST(UpdateProgressDlgTest, TextsAndCloseArriveFromAnotherThread)
{
    QWidget owner;
    UpdateProgressDlg strip(&owner);
    strip.show(QString(), QString(), 0);
    std::thread worker([&] {
        strip.setLeftMegView(QStringLiteral("left"));
        strip.setRightMegView(QStringLiteral("1.5 KB"));
        strip.setExit();
    });
    // Closing is the worker's last request, so once the strip is hidden the two texts sent before
    // it must be in place too.
    worker.join();
    ASSERT_TRUE(waitUntil([&] { return !strip.isVisible(); }));
    EXPECT_EQ(strip.leftLabel()->text(), QStringLiteral("left"));
    EXPECT_EQ(strip.rightLabel()->text(), QStringLiteral("1.5 KB"));
}

struct CancelCase
{
    const char *name;
    int language;
    QString label;
    bool escape;  // Esc instead of the button
};

class ProgressCancelTest : public ::testing::TestWithParam<CancelCase>
{
};

TEST_P(ProgressCancelTest, AsksOnceAndStaysUntilTheDownloadEnds)
{
    const CancelCase &c = GetParam();
    QWidget owner;
    UpdateProgressDlg strip(&owner, c.language);
    strip.show(QStringLiteral("Download"), QString(), 0);
    EXPECT_EQ(strip.cancelButton()->text(), c.label);
    QSignalSpy spy(&strip, &UpdateProgressDlg::cancel_requested);
    // The second round must add no signal. A disabled button ignores the second click by itself,
    // but Esc goes to the strip, so that case fails if the strip does no more than disable its
    // button.
    for (int i = 0; i < 2; ++i) {
        if (c.escape)
            QTest::keyClick(&strip, Qt::Key_Escape);
        else
            QTest::mouseClick(strip.cancelButton(), Qt::LeftButton);
    }
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(strip.isVisible()) << "the download job closes the strip";
    EXPECT_FALSE(strip.cancelButton()->isEnabled());

    strip.setExit();
    ASSERT_TRUE(waitUntil([&] { return !strip.isVisible(); }));
    EXPECT_EQ(spy.count(), 1) << "closing at the end is no cancel";
}

INSTANTIATE_TEST_SUITE_P(Ways, ProgressCancelTest,
                         ::testing::Values(CancelCase{"EnglishButton", 1, "Cancel", false},
                                           CancelCase{"ChineseButton", 0, QStringLiteral("取消"), false},
                                           CancelCase{"Escape", 1, "Cancel", true}),
                         [](const ::testing::TestParamInfo<CancelCase> &info) { return std::string(info.param.name); });

// Here no cancel comes before the closing: setExit alone must hide the strip without
// cancel_requested, or a finished download would be taken for a cancelled one.
TEST(UpdateProgressDlgTest, ClosingAtTheEndOfADownloadAsksNoCancel)
{
    QWidget owner;
    UpdateProgressDlg strip(&owner);
    strip.show(QString(), QString(), 0);
    QSignalSpy spy(&strip, &UpdateProgressDlg::cancel_requested);
    strip.setExit();
    ASSERT_TRUE(waitUntil([&] { return !strip.isVisible(); }));
    EXPECT_EQ(spy.count(), 0);
}

struct CheckCase
{
    const char *name;
    int serverVersion;  // -1: no server answers
    bool download;
    bool update;
};

class CheckDialogTest : public ::testing::TestWithParam<CheckCase>
{
};

TEST_P(CheckDialogTest, ButtonsFollowTheServerVersion)
{
    const CheckCase &c = GetParam();
    auto server = std::make_unique<LoopbackHttpServer>();
    server->route(kQueryPath, {200, "version=" + QByteArray::number(c.serverVersion) + "\nfileurl=http://h/a.zip"});
    // The address includes the server's port, so it has to be read before the dead case destroys
    // the server. That case also gets a route with version=-1, which is never fetched.
    const QString url = server->url(kQueryPath);
    // A dead server: nothing listens on its port any more.
    if (c.serverVersion < 0)
        server.reset();
    QWidget owner;
    owner.show();
    VersionUpdateControl control(&owner, 1, QStringLiteral("Vestrel 2.4G OTA"), 8000, url);
    control.startCheckView();
    VersionUpdateDlg *dlg = control.checkDialog();
    ASSERT_NE(dlg, nullptr);
    // Read before the first wait, so the check is still open and both buttons are off. The running
    // version 8000 appears as V0.0.008.
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Detecting version updates"));
    EXPECT_EQ(dlg->size(), QSize(450, 120));
    EXPECT_FALSE(dlg->downloadButton()->isEnabled());
    EXPECT_FALSE(dlg->updateButton()->isEnabled());
    EXPECT_EQ(dlg->messageLabel()->text(),
              QStringLiteral("<font color=#FF6400 size=3>Checking for a version update...</font>"));
    EXPECT_EQ(dlg->versionLabel()->text(),
              QStringLiteral("Current version: <font color=#000000 size=4>Vestrel 2.4G OTA V0.0.008</font>"));

    // Success empties the message and failure replaces it, so in either case the end of the check
    // shows as the loss of the word Checking.
    ASSERT_TRUE(waitUntil([&] { return !dlg->messageLabel()->text().contains(QStringLiteral("Checking")); }));
    EXPECT_EQ(dlg->downloadButton()->isEnabled(), c.download);
    EXPECT_EQ(dlg->updateButton()->isEnabled(), c.update);
    if (c.serverVersion < 0) {
        EXPECT_EQ(dlg->messageLabel()->text(),
                  QStringLiteral("<font color=#C80000 size=3>An error occurred while checking for updates!</font>"));
    } else {
        EXPECT_TRUE(dlg->messageLabel()->text().isEmpty());
        EXPECT_EQ(dlg->versionLabel()->text(),
                  QStringLiteral("Current version: <font color=#000000 size=4>Vestrel 2.4G OTA V0.0.008</font>"
                                 "<br>Server version: <font color=#FF6400 size=4>Vestrel 2.4G OTA V") +
                      VersionUpdate::versionText(c.serverVersion) + QStringLiteral("</font>"));
    }
}

// The download button needs an answer from the server, whatever the version; the update button
// also needs a number above 8000. So 9000 enables both, 8000 and 7000 just the download, and a
// dead server neither.
INSTANTIATE_TEST_SUITE_P(Servers, CheckDialogTest,
                         ::testing::Values(CheckCase{"Higher", 9000, true, true},
                                           CheckCase{"Equal", 8000, true, false},
                                           CheckCase{"Lower", 7000, true, false},
                                           CheckCase{"Dead", -1, false, false}),
                         [](const ::testing::TestParamInfo<CheckCase> &info) { return std::string(info.param.name); });

TEST(CheckDialogTextTest, ChineseTextsForAnyOtherLanguage)
{
    QWidget owner;
    VersionUpdateDlg dlg(&owner, nullptr, 0);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("检测版本更新"));
    EXPECT_EQ(dlg.downloadButton()->text(), QStringLiteral("下载"));
    EXPECT_EQ(dlg.updateButton()->text(), QStringLiteral("更新"));
    EXPECT_EQ(dlg.cancelButton()->text(), QStringLiteral("取消"));
    // Switches a dialog that is already built to English; the label has to change on the existing
    // button.
    dlg._setParam(1);
    EXPECT_EQ(dlg.cancelButton()->text(), QStringLiteral("Cancel"));
}

} // namespace
