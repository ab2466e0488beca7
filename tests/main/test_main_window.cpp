/*
 * Drives the real main window through its life: placing, start-up load, panel choice, status text,
 * message boxes, menu refresh and close. Tests that need a loaded window call startWindow(), which
 * returns after the start-up loading dialog is gone; several then clear the panel's call log and
 * compare what one action adds to it. The settings file lives in the scratch folder and is read as
 * the window starts and written when it closes, so a test writes it before the one and reads it
 * after the other. Calls from worker threads take effect once the test thread runs its event loop.
 */
#include "frame_fixture.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStatusBar>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <thread>

using testing::ElementsAre;

namespace {

using Calls = std::vector<std::string>;

// The window centres on the screen under the cursor, while this takes the primary one. The two are
// the same when there is just one screen.
QRect offscreenScreen()
{
    return QGuiApplication::primaryScreen()->geometry();
}

nlohmann::ordered_json savedSettings(const QByteArray &text)
{
    // With exceptions switched off, broken text gives a discarded value, so the caller's
    // is_object() check fails in place of a throw.
    return nlohmann::ordered_json::parse(text.toStdString(), nullptr, false);
}

} // namespace

struct CentreCase
{
    QRect screen;
    QRect expected;
};

class FirstGeometry : public testing::TestWithParam<CentreCase>
{
};

TEST_P(FirstGeometry, takesSixtyPercentOfTheScreenInItsMiddle)
{
    EXPECT_EQ(MainWindow::firstGeometry(GetParam().screen), GetParam().expected);
}

// Sizes and offsets are rounded down. For 1366 by 768, 60 percent is 819.6 by 460.8, taken as 819
// by 460; the left edge is (1366 - 819) / 2 = 273.5, taken as 273, and the top is (768 - 460) / 2
// = 154. The second screen starts at x = 1920, so that is added to its margin of 256.
INSTANTIATE_TEST_SUITE_P(
    Screens, FirstGeometry,
    testing::Values(CentreCase{{0, 0, 1920, 1080}, {384, 216, 1152, 648}},
                    CentreCase{{1920, 0, 1280, 1024}, {1920 + 256, 205, 768, 614}},
                    CentreCase{{0, 0, 1366, 768}, {273, 154, 819, 460}}));

TEST_F(FrameTest, constructionCentresOnTheScreenUnderTheCursor)
{
    MainWindow window(std::vector<PanelFactory>{});
    EXPECT_EQ(window.geometry(), MainWindow::firstGeometry(offscreenScreen()));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Vestrel 2.4G OTA V0.0.008"));
    EXPECT_EQ(window.objectName(), QStringLiteral("MainWindow"));
    EXPECT_NE(window.findChild<QWidget *>(QStringLiteral("centralwidget")), nullptr);
    EXPECT_EQ(window.menuBar()->objectName(), QStringLiteral("menubar"));
    EXPECT_EQ(window.statusBar()->objectName(), QStringLiteral("statusbar"));
    EXPECT_FALSE(window.windowIcon().isNull());
    // The window has not been shown, so no start-up load has run; the menus and the visible panel
    // area come with that load.
    EXPECT_TRUE(window.menuBar()->actions().isEmpty());
    EXPECT_TRUE(window.panelArea()->isHidden());
}

TEST_F(FrameTest, sizeChangedBeforeShowingIsCentredOnceThenLeftAlone)
{
    window_ = std::make_unique<MainWindow>(std::vector<PanelFactory>{});
    window_->resize(500, 400);
    window_->show();
    // Left unset, the loading dialog keeps its own least time.
    ASSERT_NE(window_->loadWaitDlg(), nullptr);
    EXPECT_DOUBLE_EQ(window_->loadWaitDlg()->waitSeconds(), LoadWaitDlg::kDefaultWaitSeconds);
    waitForLoad(window_->loadWaitDlg());
    const QRect screen = offscreenScreen();
    EXPECT_EQ(window_->geometry(), MainWindow::centredOn(screen, {500, 400}));

    window_->resize(600, 500);
    QApplication::processEvents();
    // The expected corner is still the one for 500 by 400: had the window been centred again for
    // 600 by 500, it would have moved 50 to the left and 50 up.
    EXPECT_EQ(window_->geometry().topLeft(), MainWindow::centredOn(screen, {500, 400}).topLeft());
}

TEST_F(FrameTest, theLoadingDialogStaysUpForTheLeastTimeTheWindowWasGiven)
{
    window_ = std::make_unique<MainWindow>(std::vector<PanelFactory>{});
    EXPECT_DOUBLE_EQ(window_->loadingWaitSeconds(), LoadWaitDlg::kDefaultWaitSeconds);
    // Has to come before show(), since the dialog already carries its time when show() returns.
    window_->setLoadingWaitSeconds(0.05);
    window_->show();
    ASSERT_NE(window_->loadWaitDlg(), nullptr);
    EXPECT_DOUBLE_EQ(window_->loadWaitDlg()->waitSeconds(), 0.05);
    waitForLoad(window_->loadWaitDlg());
}

TEST_F(FrameTest, startUpLoadsOnTheWorkerThenBuildsViewsAndMenus)
{
    MainWindow &window = startWindow();
    EXPECT_EQ(gol().main_dlg, static_cast<MainDialogServices *>(&window));
    EXPECT_TRUE(window.panelArea()->isVisible());
    EXPECT_EQ(window.menuBar()->actions().size(), 3);
    EXPECT_TRUE(panel()->loadedOffGuiThread);
    // initFaceConfig runs both before and after loadFaceInfo, the view is then built with true for
    // a start-up load, and the texts come last with reflashView. Opening a file later passes false
    // instead.
    EXPECT_THAT(panel()->calls(), ElementsAre("initFaceConfig", "loadFaceInfo", "initFaceConfig",
                                              "initFaceView(true)", "reflashView"));
    EXPECT_EQ(panel()->text, QStringLiteral("打开"));
}

struct StoredLanguageCase
{
    const char *name;
    QByteArray settings;
    QString fileMenu;
};

class StartUpLanguage : public FrameTest, public testing::WithParamInterface<StoredLanguageCase>
{
};

TEST_P(StartUpLanguage, storedLanguageIsInEffectBeforeAnyText)
{
    if (!GetParam().settings.isEmpty())
        writeFile(gol().version.config_file_name, GetParam().settings);
    MainWindow &window = startWindow();
    EXPECT_EQ(window.menuBar()->actions().front()->text(), GetParam().fileMenu);
}

// Only 1 gives English here; a missing file and the out-of-range 7 both end in Chinese, as 0 does.
INSTANTIATE_TEST_SUITE_P(
    Files, StartUpLanguage,
    testing::Values(StoredLanguageCase{"english", R"({"language": 1})", QStringLiteral("File")},
                    StoredLanguageCase{"chinese", R"({"language": 0})", QStringLiteral("文件")},
                    StoredLanguageCase{"noFile", {}, QStringLiteral("文件")},
                    StoredLanguageCase{"outOfRange", R"({"language": 7})", QStringLiteral("文件")}),
    [](const testing::TestParamInfo<StoredLanguageCase> &info) { return info.param.name; });

struct StoredFaceCase
{
    const char *name;
    QByteArray settings;
    int selected;
    // What the file holds after closing, which can differ from the selected index: null selects
    // panel 0 but is written back as null.
    nlohmann::ordered_json written;
};

class StoredFace : public FrameTest, public testing::WithParamInterface<StoredFaceCase>
{
};

TEST_P(StoredFace, selectsAValidPanelAndRepairsTheSetting)
{
    writeFile(gol().version.config_file_name, GetParam().settings);
    MainWindow &window = startWindow({panelOf<TestPanel>(), panelOf<TestPanel>()});
    EXPECT_EQ(window.child_ctrl->selectedIndex(), GetParam().selected);
    EXPECT_EQ(window.panelArea()->currentIndex(), GetParam().selected);
    // Only the selected panel fetched its texts.
    EXPECT_EQ(panel(GetParam().selected)->calls().back(), "reflashView");
    // With two panels, 1 minus the selected index is the other one; it gets its texts when it is
    // selected.
    EXPECT_NE(panel(1 - GetParam().selected)->calls().back(), "reflashView");

    window.close();
    const auto saved = savedSettings(readFile(gol().version.config_file_name));
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved["face"], GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Files, StoredFace,
    testing::Values(StoredFaceCase{"second", R"({"face": 1})", 1, 1},
                    StoredFaceCase{"tooLarge", R"({"face": 3})", 0, 0},
                    StoredFaceCase{"null", R"({"face": null})", 0, nullptr},
                    StoredFaceCase{"negative", R"({"face": -1})", 0, 0},
                    StoredFaceCase{"text", R"({"face": "1"})", 0, 0}),
    [](const testing::TestParamInfo<StoredFaceCase> &info) { return info.param.name; });

TEST_F(FrameTest, closingWritesTheSettingsFileEvenWhenNothingChanged)
{
    MainWindow &window = startWindow();
    // Start-up itself leaves no file behind, so the one read below comes from close().
    ASSERT_FALSE(QFile::exists(path(gol().version.config_file_name)));
    panel()->clearCalls();

    EXPECT_TRUE(window.close());
    // Pinned bytes, not the store's own writer: the defaults, CR LF, no final break.
    const QByteArray written = readFile(gol().version.config_file_name);
    EXPECT_TRUE(written.startsWith("{\r\n    \"language\": 0,\r\n    \"face\": 0,\r\n")) << written.toStdString();
    EXPECT_TRUE(written.contains("\r\n    \"ota_rf_addr\": [\r\n        113,\r\n        118,\r\n        65,\r\n"
                                 "        41\r\n    ],\r\n"));
    EXPECT_TRUE(written.contains("\r\n    \"ota_log_dir\": \"log\",\r\n")) << written.toStdString();
    EXPECT_TRUE(written.endsWith("\r\n    \"records_line_sslrootcert\": \"\"\r\n}")) << written.toStdString();
    EXPECT_THAT(panel()->calls(), ElementsAre("exitBeforeDo"));
}

TEST_F(FrameTest, settingsThatCannotBeSavedAreReportedAndTheWindowStillCloses)
{
    MainWindow &window = startWindow();
    // A folder in the settings file's place: nothing can be written there.
    ASSERT_TRUE(QDir(path(QString())).mkdir(gol().version.config_file_name));
    // Prepared before close(), because the box runs its own event loop inside that call and the
    // test goes on only once it is answered. The text has to match a button in the current
    // language, Chinese here, as the click goes to an exact match.
    ModalAnswer answer(QStringLiteral("确定"));
    EXPECT_TRUE(window.close());
    ASSERT_TRUE(answer.seen().has_value());
    EXPECT_EQ(answer.seen()->text, QStringLiteral("设置未能保存，上次保存的设置保持不变。"));
    EXPECT_EQ(answer.seen()->icon, QMessageBox::Critical);
    EXPECT_TRUE(answer.seen()->informative.endsWith(gol().version.config_file_name));
    EXPECT_TRUE(QFileInfo(path(gol().version.config_file_name)).isDir());
    EXPECT_FALSE(window.isVisible());
}

TEST_F(FrameTest, aPanelThatKeepsTheProgramOpenStopsTheCloseBeforeAnythingIsWritten)
{
    MainWindow &window = startWindow({panelOf<TestPanel>(), panelOf<TestPanel>()});
    // The second panel refuses, so the empty call log of the first shows that the panels are asked
    // before any is told to exit.
    panel(1)->keepOpen = true;
    panel(0)->clearCalls();
    panel(1)->clearCalls();

    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(QFile::exists(path(gol().version.config_file_name)));
    EXPECT_TRUE(panel(0)->calls().empty());
    EXPECT_TRUE(panel(1)->calls().empty());

    // The refusal is not remembered: the next close asks again and goes through.
    panel(1)->keepOpen = false;
    EXPECT_TRUE(window.close());
    EXPECT_TRUE(QFile::exists(path(gol().version.config_file_name)));
    EXPECT_THAT(panel(1)->calls(), ElementsAre("exitBeforeDo"));
}

TEST_F(FrameTest, failingPanelDoesNotStopTheOthers)
{
    MainWindow &window = startWindow({panelOf<FailingPanel>(), panelOf<TestPanel>()});
    EXPECT_THAT(panel(1)->calls(), ElementsAre("initFaceConfig", "loadFaceInfo", "initFaceConfig",
                                               "initFaceView(true)"));
    EXPECT_EQ(window.menuBar()->actions().size(), 3);

    panel(1)->clearCalls();
    window.close();
    EXPECT_THAT(panel(1)->calls(), ElementsAre("exitBeforeDo"));
    EXPECT_TRUE(QFile::exists(path(gol().version.config_file_name)));
}

TEST_F(FrameTest, selectingAnotherPanelStoresItAndRefreshesIt)
{
    MainWindow &window = startWindow({panelOf<TestPanel>(), panelOf<TestPanel>()});
    panel(1)->clearCalls();
    panel(0)->clearCalls();

    // Choosing the panel that is already selected must do nothing, not even refresh it.
    window.child_ctrl->setSelectChildFace(0);
    EXPECT_TRUE(panel(0)->calls().empty());

    window.child_ctrl->setSelectChildFace(1);
    EXPECT_EQ(window.panelArea()->currentIndex(), 1);
    EXPECT_EQ(gol().face_cfg.getConfig({"face"}).front(), 1);
    EXPECT_THAT(panel(1)->calls(), ElementsAre("reflashView"));
}

TEST_F(FrameTest, configNameAndHeadComeFromTheSelectedPanel)
{
    MainWindow &window = startWindow();
    // Set after start-up, so the getters must ask the panel when called. The menus use both values
    // on saving: the name goes into the offered file name and the head picks the keys to write.
    panel(0)->configName = QStringLiteral("_a");
    panel(0)->configHead = QStringLiteral("ota_");
    EXPECT_EQ(window.child_ctrl->getChildConfigName(), QStringLiteral("_a"));
    EXPECT_EQ(window.child_ctrl->getChildConfigHead(), QStringLiteral("ota_"));
}

TEST_F(FrameTest, sameStatusTextIsSentOnce)
{
    MainWindow &window = startWindow();
    // A string-based signature is matched at run time and has to be spelled as moc normalises it,
    // QString without const or reference.
    QSignalSpy sent(&window, SIGNAL(updated_status_view(QString)));
    window.setStatusView(QStringLiteral("<b>Ready!</b>"));
    window.setStatusView(QStringLiteral("<b>Ready!</b>"));
    EXPECT_EQ(sent.count(), 1);
    EXPECT_EQ(window.statusLabel()->text(), QStringLiteral("<b>Ready!</b>"));

    window.setStatusView(QStringLiteral("Busy"));
    EXPECT_EQ(sent.count(), 2);
}

TEST_F(FrameTest, statusFromAWorkerThreadReachesTheLabelOnTheGuiThread)
{
    MainWindow &window = startWindow();
    std::thread worker([&] { window.setStatusView(QStringLiteral("Scanning")); });
    // The test thread runs no events during join(), so setStatusView must hand the text over and
    // return; if it waited for the label, both threads would block for good.
    worker.join();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window.statusLabel()->text() == QStringLiteral("Scanning"); }, kWaitMs));
}

// One box and its answer. Going by the table below, mode 0 gives OK alone, 1 OK and Cancel, 2 Yes
// and No; icon 1 is information, 2 warning, 3 critical and 4 question. Icon 0 and the unknown 9
// show no picture, and the unknown mode 9 gives OK alone.
struct BoxCase
{
    const char *name;
    int language;
    int mode;
    int icon;
    QString click; // empty: Escape
    QStringList buttons;
    QMessageBox::Icon shownIcon;
    bool result;
};

class MessageBoxView : public FrameTest, public testing::WithParamInterface<BoxCase>
{
};

TEST_P(MessageBoxView, buttonsFollowModeAndLanguageAndTheCallbackGetsTheAnswer)
{
    MainWindow &window = startWindow();
    // Changed after the window was built, so the buttons must take the language when the box
    // opens.
    gol().language.setMode(GetParam().language);
    // Unset until the callback runs, which tells a missing call apart from an answer of false.
    std::optional<bool> result;
    QVariantList extra;
    ModalAnswer answer(GetParam().click);
    window.setMessageBoxView(QStringLiteral("Title"), QStringLiteral("<b>Text</b>"),
                             GetParam().mode, GetParam().icon, QStringLiteral("More"),
                             MessageCall{[&](bool ok, const QVariantList &args) {
                                             result = ok;
                                             extra = args;
                                         },
                                         {QStringLiteral("/tmp/a.json")}});
    // Called on the GUI thread, the box has been answered when the call returns.
    ASSERT_TRUE(answer.seen().has_value());
    EXPECT_EQ(answer.seen()->title, QStringLiteral("Title"));
    EXPECT_EQ(answer.seen()->text, QStringLiteral("<b>Text</b>"));
    EXPECT_EQ(answer.seen()->informative, QStringLiteral("More"));
    EXPECT_EQ(answer.seen()->buttons, GetParam().buttons);
    EXPECT_EQ(answer.seen()->icon, GetParam().shownIcon);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, GetParam().result);
    EXPECT_EQ(extra, QVariantList{QStringLiteral("/tmp/a.json")});
}

// Escape gives false where there is a Cancel button, but true where OK is the only one.
INSTANTIATE_TEST_SUITE_P(
    Boxes, MessageBoxView,
    testing::Values(
        BoxCase{"yesNoEnglishNo", 1, 2, 0, QStringLiteral("No"),
                {QStringLiteral("Yes"), QStringLiteral("No")}, QMessageBox::NoIcon, false},
        BoxCase{"yesNoChineseYes", 0, 2, 4, QStringLiteral("是"),
                {QStringLiteral("是"), QStringLiteral("否")}, QMessageBox::Question, true},
        BoxCase{"okCancelChineseOk", 0, 1, 2, QStringLiteral("确定"),
                {QStringLiteral("确定"), QStringLiteral("取消")}, QMessageBox::Warning, true},
        BoxCase{"okCancelEscape", 1, 1, 1, {}, {QStringLiteral("OK"), QStringLiteral("Cancel")},
                QMessageBox::Information, false},
        BoxCase{"okEscape", 1, 0, 3, {}, {QStringLiteral("OK")}, QMessageBox::Critical, true},
        BoxCase{"unknownModeAndIcon", 0, 9, 9, QStringLiteral("确定"), {QStringLiteral("确定")},
                QMessageBox::NoIcon, true}),
    [](const testing::TestParamInfo<BoxCase> &info) { return info.param.name; });

TEST_F(FrameTest, messageBoxCallbackWithoutExtrasGetsAnEmptyListAndMayThrow)
{
    MainWindow &window = startWindow();
    std::optional<QVariantList> extra;
    {
        ModalAnswer answer(QStringLiteral("确定"));
        window.setMessageBoxView(QStringLiteral("t"), QStringLiteral("x"), 0, 0, {},
                                 MessageCall{[&](bool, const QVariantList &args) { extra = args; }, {}});
    }
    ASSERT_TRUE(extra.has_value());
    EXPECT_TRUE(extra->isEmpty());

    ModalAnswer answer(QStringLiteral("确定"));
    window.setMessageBoxView(QStringLiteral("t"), QStringLiteral("x"), 0, 0, {},
                             MessageCall{[](bool, const QVariantList &) {
                                             // The exception has to stop inside setMessageBoxView;
                                             // if it came out, the test would fail at this call.
                                             throw std::runtime_error("callback failure");
                                         },
                                         {}});
    EXPECT_TRUE(answer.seen().has_value());
}

TEST_F(FrameTest, messageBoxAskedFromAWorkerShowsOnTheGuiThread)
{
    MainWindow &window = startWindow();
    std::atomic<bool> answeredOnGui{false};
    std::atomic<bool> done{false};
    ModalAnswer answer(QStringLiteral("确定"));
    std::thread worker([&] {
        window.setMessageBoxView(QStringLiteral("t"), QStringLiteral("x"), 0, 0, {},
                                 MessageCall{[&](bool, const QVariantList &) {
                                                 answeredOnGui = QThread::currentThread() ==
                                                                 qApp->thread();
                                                 // Set last, so that once done reads true the thread
                                                 // check before it is already stored.
                                                 done = true;
                                             },
                                             {}});
    });
    // The box cannot open during join(), as the test thread is blocked. It opens and is answered
    // inside the wait below, and the locals captured by reference live until then.
    worker.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, kWaitMs));
    EXPECT_TRUE(answeredOnGui);
}

TEST_F(FrameTest, updatedViewRebuildsMenusAndRefreshesTheSelectedPanel)
{
    MainWindow &window = startWindow();
    gol().language.setMode(1);
    panel()->clearCalls();
    window.setUpdatedView();
    EXPECT_EQ(window.menuBar()->actions().front()->text(), QStringLiteral("File"));
    EXPECT_THAT(panel()->calls(), ElementsAre("reflashView"));
    EXPECT_EQ(panel()->text, QStringLiteral("Open"));

    gol().language.setMode(0);
    window.setMenuRefalshView();
    EXPECT_EQ(window.menuBar()->actions().front()->text(), QStringLiteral("文件"));
    // The log was not cleared in between, so the single entry is from setUpdatedView(): neither
    // the mode change nor setMenuRefalshView() refreshes the panel.
    EXPECT_THAT(panel()->calls(), ElementsAre("reflashView"));
}

TEST_F(FrameTest, withoutPanelsTheFrameStillRuns)
{
    MainWindow &window = startWindow({});
    EXPECT_EQ(window.panelArea()->count(), 0);
    EXPECT_EQ(window.menuBar()->actions().size(), 3);
    // With no panel to ask, the name is empty and not an error.
    EXPECT_TRUE(window.child_ctrl->getChildConfigName().isEmpty());
    EXPECT_TRUE(window.close());
    EXPECT_TRUE(QFile::exists(path(gol().version.config_file_name)));
}
