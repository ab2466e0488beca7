/*
 * Works the menus as a user would: it triggers an entry and checks what follows in dialogs,
 * settings, panel calls and the fake desktop functions. Entries are found by position with
 * separators skipped, and are looked up again after a language change, because that rebuilds the
 * menus. A test starts the window first, then sets the fake's answers and prepares a ModalAnswer
 * before it triggers an entry that ends in a message box, since trigger() returns only after that
 * box is answered. Opening a file also starts a reload, which the tests wait for through its
 * loading dialog.
 */
#include "frame_fixture.h"

#include "about_dlg.h"
#include "upgrade_history_dlg.h"
#include "version_log_dialog.h"
#include "version_update_control.h"
#include "version_update_dlg.h"
#include "vestrel_build_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTextBrowser>

#include <nlohmann/json.hpp>

#include <string>

using testing::ElementsAre;

namespace {

QImage iconImage(const QIcon &icon)
{
    // QIcon has no comparison of its own, so icons are compared by their pixels at 16 by 16.
    return icon.pixmap(16, 16).toImage();
}

// The entries of a menu, separators left out.
QList<QAction *> entries(const QMenu *menu)
{
    QList<QAction *> result;
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator())
            result << action;
    }
    return result;
}

QAction *entry(const QMenu *menu, int index)
{
    // value() gives null for an index past the end, where operator[] would be out of bounds.
    return entries(menu).value(index);
}

} // namespace

class MenuTest : public FrameTest
{
protected:
    // Needs a started window, as it goes through window_. The helpers below look an entry up anew
    // on each call, so hold none across a language change.
    MenuControl &menus() { return *window_->menuControl(); }
    QAction *fileEntry(int index) { return entry(menus().fileMenu(), index); }
    QAction *helpEntry(int index) { return entry(menus().helpMenu(), index); }
};

struct EntryCase
{
    const char *menu;
    // Counts entries without separators: Exit is 2 although the File menu holds four actions.
    int index;
    QString chinese;
    QString english;
    QString shortcut;
};

class MenuEntries : public MenuTest, public testing::WithParamInterface<EntryCase>
{
};

TEST_P(MenuEntries, textAndShortcutInBothLanguages)
{
    startWindow();
    // Asks for the menu again on every call, because setUpdatedView() rebuilds the menus and a
    // pointer from before must not be used after it.
    const auto menu = [&] {
        // Turned into a std::string so that == compares the text and not two pointers.
        const std::string name = GetParam().menu;
        if (name == "file")
            return menus().fileMenu();
        if (name == "language")
            return menus().languageMenu();
        if (name == "view")
            return menus().viewMenu();
        return menus().helpMenu();
    };
    QAction *action = entry(menu(), GetParam().index);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), GetParam().chinese);
    EXPECT_EQ(action->shortcut(), QKeySequence(GetParam().shortcut));

    gol().language.setMode(1);
    window_->setUpdatedView();
    EXPECT_EQ(entry(menu(), GetParam().index)->text(), GetParam().english);
}

// The two language entries keep their own spelling in both languages.
INSTANTIATE_TEST_SUITE_P(
    Entries, MenuEntries,
    testing::Values(
        EntryCase{"file", 0, QStringLiteral("打开"), QStringLiteral("Open"), QStringLiteral("Ctrl+Alt+O")},
        EntryCase{"file", 1, QStringLiteral("保存"), QStringLiteral("Save"), QStringLiteral("Ctrl+Alt+S")},
        EntryCase{"file", 2, QStringLiteral("退出"), QStringLiteral("Exit"), {}},
        EntryCase{"language", 0, QStringLiteral("简体中文"), QStringLiteral("简体中文"),
                  QStringLiteral("Ctrl+Alt+C")},
        EntryCase{"language", 1, QStringLiteral("English"), QStringLiteral("English"),
                  QStringLiteral("Ctrl+Alt+E")},
        EntryCase{"view", 1, QStringLiteral("OTA"), QStringLiteral("OTA"), QStringLiteral("Ctrl+Alt+P")},
        EntryCase{"view", 2, QStringLiteral("升级记录"), QStringLiteral("Upgrade history"),
                  QStringLiteral("Ctrl+Alt+H")},
        EntryCase{"view", 3, QStringLiteral("记录设置…"), QStringLiteral("Records settings…"), {}},
        EntryCase{"help", 0, QStringLiteral("查看帮助文档"), QStringLiteral("Viewing the Help Document"),
                  QStringLiteral("F1")},
        EntryCase{"help", 1, QStringLiteral("检测版本更新"), QStringLiteral("Check Update"),
                  QStringLiteral("Ctrl+Alt+V")},
        EntryCase{"help", 2, QStringLiteral("下载 QL205x Dongle 固件"),
                  QStringLiteral("Download QL205x Dongle Firmware"), {}},
        EntryCase{"help", 3, QStringLiteral("关于"), QStringLiteral("About"), QStringLiteral("Ctrl+Alt+A")},
        EntryCase{"help", 4, QStringLiteral("版本日志"), QStringLiteral("Version Log"),
                  QStringLiteral("Ctrl+Alt+L")}));

TEST_F(MenuTest, menusComeInOrderWithTheirIcons)
{
    startWindow();
    const QList<QAction *> bar = window_->menuBar()->actions();
    // The language menu is not among the three, so it is reached through languageMenu().
    ASSERT_EQ(bar.size(), 3);
    EXPECT_EQ(bar[0]->menu(), menus().fileMenu());
    EXPECT_EQ(bar[1]->menu(), menus().viewMenu());
    EXPECT_EQ(bar[2]->menu(), menus().helpMenu());
    EXPECT_EQ(iconImage(fileEntry(0)->icon()), iconImage(gol().res.getIcon(QStringLiteral("load"))));
    EXPECT_EQ(iconImage(fileEntry(1)->icon()),
              iconImage(gol().res.getIcon(QStringLiteral("save_cfg"))));
    EXPECT_TRUE(fileEntry(2)->icon().isNull());
    EXPECT_EQ(iconImage(helpEntry(0)->icon()), iconImage(gol().res.getIcon(QStringLiteral("help"))));
    EXPECT_EQ(menus().fileMenu()->actions().size(), 4); // one separator before Exit
    EXPECT_EQ(menus().helpMenu()->actions().size(), 9); // a separator between every entry
}

TEST_F(MenuTest, missingIconsLeaveTheEntriesWithoutPictures)
{
    // Comes before startWindow(), because the icons are fetched as the menus are built. A missing
    // picture must not cost the entry its text.
    gol().res.setRoot(path(QStringLiteral("nowhere")));
    startWindow();
    EXPECT_TRUE(fileEntry(0)->icon().pixmap(16, 16).isNull());
    EXPECT_EQ(fileEntry(0)->text(), QStringLiteral("打开"));
}

TEST_F(MenuTest, languageSwitchRebuildsTheMenusAndStoresTheMode)
{
    startWindow();
    const QImage sel = iconImage(gol().res.getIcon(QStringLiteral("sel")));
    const QImage blank = iconImage(gol().res.getIcon(QStringLiteral("blank")));
    // Guards the checks below: if both pictures were missing they would be equal, and the marks
    // would prove nothing.
    ASSERT_NE(sel, blank);
    EXPECT_EQ(menus().languageMenu()->title(), QStringLiteral("语言 (简体中文)"));
    // sel marks the language in effect and blank the other one.
    EXPECT_EQ(iconImage(entry(menus().languageMenu(), 0)->icon()), sel);

    panel()->clearCalls();
    // One click sets the mode, stores it, rebuilds the menus and refreshes the panel.
    entry(menus().languageMenu(), 1)->trigger();
    EXPECT_EQ(gol().language.getMode(), 1);
    EXPECT_EQ(gol().face_cfg.getConfig({"language"}).front(), 1);
    EXPECT_EQ(menus().languageMenu()->title(), QStringLiteral("Language (English)"));
    EXPECT_EQ(iconImage(entry(menus().languageMenu(), 0)->icon()), blank);
    EXPECT_EQ(iconImage(entry(menus().languageMenu(), 1)->icon()), sel);
    EXPECT_EQ(window_->menuBar()->actions().size(), 3);
    EXPECT_THAT(panel()->calls(), ElementsAre("reflashView"));
    EXPECT_EQ(panel()->text, QStringLiteral("Open"));

    // Looked up again, since the menu from before the switch has been rebuilt.
    entry(menus().languageMenu(), 0)->trigger();
    EXPECT_EQ(menus().languageMenu()->title(), QStringLiteral("语言 (简体中文)"));
    EXPECT_EQ(panel()->text, QStringLiteral("打开"));
}

TEST_F(MenuTest, openingAFileSavedInEnglishSwitchesEverythingToEnglish)
{
    writeFile(QStringLiteral("english.json"), R"({"language": 1, "ota_dev_baud": 115200})");
    startWindow();
    fun_->openAnswer = path(QStringLiteral("english.json"));
    panel()->clearCalls();

    {
        ModalAnswer answer(QStringLiteral("确定"));
        // Returns once the success box is answered, with the panel reload still running behind its
        // loading dialog.
        fileEntry(0)->trigger();
        ASSERT_TRUE(answer.seen().has_value());
        EXPECT_EQ(answer.seen()->title, QStringLiteral("打开"));
        EXPECT_TRUE(answer.seen()->text.contains(QStringLiteral("打开成功！")));
        EXPECT_TRUE(answer.seen()->text.contains(QStringLiteral("#00c800")));
    }
    ASSERT_EQ(fun_->openCalls.size(), 1u);
    EXPECT_EQ(fun_->openCalls[0].fmts, QStringList{QStringLiteral("*.json")});
    // No folder is remembered yet, so the dialog starts in the working folder.
    EXPECT_EQ(fun_->openCalls[0].f_dir, QDir::currentPath());

    // The reload takes the window's least loading time.
    ASSERT_NE(menus().loadWaitDlg(), nullptr);
    EXPECT_DOUBLE_EQ(menus().loadWaitDlg()->waitSeconds(), kLoadingWaitS);
    waitForLoad(menus().loadWaitDlg());
    EXPECT_EQ(window_->menuBar()->actions().front()->text(), QStringLiteral("File"));
    EXPECT_EQ(panel()->baud, 115200);
    EXPECT_EQ(panel()->text, QStringLiteral("Open"));
    // The first reflashView comes from the language switch. The other five calls are the reload,
    // in start-up order but with false for initFaceView.
    EXPECT_THAT(panel()->calls(), ElementsAre("reflashView", "initFaceConfig", "loadFaceInfo",
                                              "initFaceConfig", "initFaceView(false)", "reflashView"));
    // The chosen file's folder is kept for the next dialog.
    EXPECT_EQ(menus().lastDir(), QDir(dir_.path()).absolutePath());
}

struct OpenedLanguageCase
{
    const char *name;
    const char *file;
    int mode;            // the mode afterwards
    const char *fileMenu; // the File menu's title afterwards
};

class MenuOpenLanguage : public MenuTest, public testing::WithParamInterface<OpenedLanguageCase>
{
};

// Whatever the file says of the language, the panel shows the file's values.
TEST_P(MenuOpenLanguage, panelReloadsWithTheFilesValues)
{
    writeFile(QStringLiteral("opened.json"), GetParam().file);
    startWindow();
    fun_->openAnswer = path(QStringLiteral("opened.json"));
    panel()->clearCalls();
    {
        ModalAnswer answer(QStringLiteral("确定"));
        fileEntry(0)->trigger();
    }
    // The panel's values arrive with the reload, so they are checked only after it.
    waitForLoad(menus().loadWaitDlg());
    EXPECT_EQ(gol().language.getMode(), GetParam().mode);
    EXPECT_EQ(window_->menuBar()->actions().front()->text(), QString::fromUtf8(GetParam().fileMenu));
    EXPECT_EQ(panel()->baud, 9600);
    // The order and any refresh calls are left open; what counts is that the reload ran.
    EXPECT_THAT(panel()->calls(), testing::IsSupersetOf({"loadFaceInfo", "initFaceView(false)"}));
}

// The mode is 0 before each case, and neither null nor the unknown 7 changes it, while
// ota_dev_baud from the same file still reaches the panel.
INSTANTIATE_TEST_SUITE_P(
    Table, MenuOpenLanguage,
    testing::Values(
        OpenedLanguageCase{"null_keeps_the_mode", R"({"language": null, "ota_dev_baud": 9600})", 0,
                           "文件"},
        OpenedLanguageCase{"unknown_mode_keeps_the_mode", R"({"language": 7, "ota_dev_baud": 9600})",
                           0, "文件"},
        OpenedLanguageCase{"same_mode", R"({"language": 0, "ota_dev_baud": 9600})", 0, "文件"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MenuTest, fileWithoutAKnownKeyShowsTheFailureBoxAndChangesNothing)
{
    writeFile(QStringLiteral("other.json"), R"({"colour": "red"})");
    startWindow();
    // The whole store as text, so that a change to any key would show up below.
    const std::string before = gol().face_cfg.toText();
    fun_->openAnswer = path(QStringLiteral("other.json"));

    ModalAnswer answer(QStringLiteral("确定"));
    fileEntry(0)->trigger();
    ASSERT_TRUE(answer.seen().has_value());
    EXPECT_EQ(answer.seen()->title, QStringLiteral("打开"));
    EXPECT_TRUE(answer.seen()->text.contains(QStringLiteral("打开失败！")));
    EXPECT_EQ(answer.seen()->informative, QStringLiteral("配置文件格式不对，或无配置信息！"));
    EXPECT_EQ(answer.seen()->icon, QMessageBox::Critical);
    EXPECT_EQ(answer.seen()->buttons, QStringList{QStringLiteral("确定")});
    EXPECT_EQ(gol().face_cfg.toText(), before);
    // A rejected file starts no reload, so there is no loading dialog.
    EXPECT_EQ(menus().loadWaitDlg(), nullptr);
}

TEST_F(MenuTest, cancelledOpenDoesNothing)
{
    startWindow();
    // The fake's openAnswer is still empty, which is how a cancelled dialog answers. No box is
    // expected; if one came, this would answer it, so that the test does not hang on it.
    ModalAnswer answer(QStringLiteral("确定"));
    fileEntry(0)->trigger();
    QApplication::processEvents();
    EXPECT_FALSE(answer.seen().has_value());
    EXPECT_TRUE(menus().lastDir().isEmpty());
}

TEST_F(MenuTest, saveOffersAFreeDefaultNameAndShowsTheFileOnYes)
{
    // Takes the default name in the working folder, so the next free one, with _1, has to be
    // offered.
    writeFile(QStringLiteral("Vestrel 2.4G OTA.json"), "{}");
    startWindow();
    gol().face_cfg.setConfig({{"ota_dev_baud", 9600}});
    fun_->saveAnswer = path(QStringLiteral("mine"));

    ModalAnswer answer(QStringLiteral("是"));
    fileEntry(1)->trigger();
    ASSERT_EQ(fun_->saveCalls.size(), 1u);
    EXPECT_EQ(fun_->saveCalls[0].title, QStringLiteral("保存"));
    EXPECT_EQ(fun_->saveCalls[0].name, QStringLiteral("Vestrel 2.4G OTA_1.json"));
    EXPECT_EQ(fun_->saveCalls[0].fmts, QStringList{QStringLiteral("*.json")});
    // Nothing has been chosen yet, so no starting folder is given; the second save below gets one.
    EXPECT_TRUE(fun_->saveCalls[0].f_dir.isEmpty());

    const QString written = path(QStringLiteral("mine.json"));
    // Pinned bytes, not the store's own writer.
    const QByteArray saved = readFile(QStringLiteral("mine.json"));
    EXPECT_TRUE(saved.startsWith("{\r\n    \"language\": 0,\r\n")) << saved.toStdString();
    EXPECT_TRUE(saved.contains("\r\n    \"ota_dev_baud\": 9600,\r\n")) << saved.toStdString();
    EXPECT_TRUE(saved.contains("\r\n    \"ota_log_dir\": \"log\",\r\n"));
    EXPECT_TRUE(saved.endsWith("\r\n    \"records_line_sslrootcert\": \"\"\r\n}"));
    ASSERT_TRUE(answer.seen().has_value());
    EXPECT_TRUE(answer.seen()->text.contains(QStringLiteral("保存成功！")));
    EXPECT_TRUE(answer.seen()->informative.contains(QStringLiteral("是否要打开查看文件所在位置？")));
    EXPECT_EQ(answer.seen()->buttons, (QStringList{QStringLiteral("是"), QStringLiteral("否")}));
    // Yes shows the written file, under its name with the extension added.
    EXPECT_EQ(fun_->explored, QStringList{written});

    // The folder is remembered for the next dialog.
    fun_->saveAnswer.clear();
    // The dialog is cancelled this time; its arguments are recorded all the same.
    fileEntry(1)->trigger();
    ASSERT_EQ(fun_->saveCalls.size(), 2u);
    EXPECT_EQ(fun_->saveCalls[1].f_dir, QDir(dir_.path()).absolutePath());
}

struct SaveNameCase
{
    const char *name;
    QString typed;
    QString written;
};

class SaveName : public MenuTest, public testing::WithParamInterface<SaveNameCase>
{
};

TEST_P(SaveName, anythingButJsonGetsTheExtensionAppended)
{
    startWindow();
    fun_->saveAnswer = path(GetParam().typed);
    // The save succeeds and asks whether to show the file; No must leave the file manager alone.
    ModalAnswer answer(QStringLiteral("否"));
    fileEntry(1)->trigger();
    EXPECT_TRUE(QFile::exists(path(GetParam().written)));
    EXPECT_TRUE(fun_->explored.isEmpty());
}

// The ending is compared without regard to case, so a.JSON stays as it is. Another ending is kept
// and added to: a.txt becomes a.txt.json, not a.json.
INSTANTIATE_TEST_SUITE_P(
    Names, SaveName,
    testing::Values(SaveNameCase{"noExtension", QStringLiteral("a"), QStringLiteral("a.json")},
                    SaveNameCase{"otherExtension", QStringLiteral("a.txt"), QStringLiteral("a.txt.json")},
                    SaveNameCase{"capitals", QStringLiteral("a.JSON"), QStringLiteral("a.JSON")}),
    [](const testing::TestParamInfo<SaveNameCase> &info) { return info.param.name; });

TEST_F(MenuTest, saveWithThePanelsPrefixWritesOnlyItsKeys)
{
    startWindow();
    // The name is added to the default file name, and the head limits the saved keys to those
    // starting with it: ota_dev_baud is written, language is not.
    panel()->configName = QStringLiteral("_ota");
    panel()->configHead = QStringLiteral("ota_");
    fun_->saveAnswer = path(QStringLiteral("ota.json"));
    ModalAnswer answer(QStringLiteral("否"));
    fileEntry(1)->trigger();
    ASSERT_EQ(fun_->saveCalls.size(), 1u);
    EXPECT_EQ(fun_->saveCalls[0].name, QStringLiteral("Vestrel 2.4G OTA_ota.json"));
    const auto saved = nlohmann::ordered_json::parse(readFile(QStringLiteral("ota.json")).toStdString());
    EXPECT_FALSE(saved.contains("language"));
    EXPECT_TRUE(saved.contains("ota_dev_baud"));
}

TEST_F(MenuTest, saveIntoAMissingFolderShowsTheFailureBox)
{
    startWindow();
    // The folder is not created on saving, so the write fails.
    fun_->saveAnswer = path(QStringLiteral("missing/a.json"));
    ModalAnswer answer(QStringLiteral("确定"));
    fileEntry(1)->trigger();
    ASSERT_TRUE(answer.seen().has_value());
    EXPECT_TRUE(answer.seen()->text.contains(QStringLiteral("保存失败！")));
    EXPECT_EQ(answer.seen()->icon, QMessageBox::Critical);
    // With nothing written there is no file to show, so the box has OK alone.
    EXPECT_EQ(answer.seen()->buttons, QStringList{QStringLiteral("确定")});
}

struct GuideCase
{
    const char *name;
    int language;
    // What the fake answers when asked to open the guide; false plays a system that cannot open
    // it.
    bool opens;
    QString file;
};

class HelpDocument : public MenuTest, public testing::WithParamInterface<GuideCase>
{
};

TEST_P(HelpDocument, opensTheGuideOfTheLanguageOrShowsItInTheFileManager)
{
    startWindow();
    // The menus are not rebuilt here: the guide is chosen by the mode at the time of the click.
    gol().language.setMode(GetParam().language);
    fun_->openAndRunResult = GetParam().opens;
    helpEntry(0)->trigger();
    ASSERT_EQ(fun_->opened.size(), 1);
    EXPECT_TRUE(fun_->opened[0].endsWith(GetParam().file)) << fun_->opened[0].toStdString();
    const QString guide = gol().res.getFileRealPath(GetParam().language == 1 ? QStringLiteral("en_doc")
                                                                              : QStringLiteral("cn_doc"));
    // A single .exe (this test on Windows) hands the reader a copy in the working folder.
    const QString expected = gol().fun->checkSelfMode() == Function::SingleExecutable
                                 ? QDir::current().filePath(QFileInfo(guide).fileName())
                                 : guide;
    EXPECT_EQ(fun_->opened[0], expected);
    // After a failed opening the same path goes to the file manager, so the user still reaches the
    // guide.
    if (GetParam().opens)
        EXPECT_TRUE(fun_->explored.isEmpty());
    else
        EXPECT_EQ(fun_->explored, fun_->opened);
}

INSTANTIATE_TEST_SUITE_P(
    Guides, HelpDocument,
    testing::Values(GuideCase{"english", 1, true, QStringLiteral("vestrel 2.4g ota tool user's guide.pdf")},
                    GuideCase{"chinese", 0, true, QStringLiteral("VESTREL 2.4G OTA 工具用户指南.pdf")},
                    GuideCase{"fallback", 1, false, QStringLiteral("vestrel 2.4g ota tool user's guide.pdf")}),
    [](const testing::TestParamInfo<GuideCase> &info) { return info.param.name; });

TEST_F(MenuTest, checkUpdateShowsTheCheckDialogInTheCurrentLanguage)
{
    startWindow();
    VersionUpdateControl *update = window_->updateControl();
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->getCurrentVersionName(), gol().version.getName());

    // English comes first and Chinese second, so a title kept from the first opening would be
    // caught in the second round.
    for (const auto &[mode, title] : {std::pair{1, QStringLiteral("Detecting version updates")},
                                      std::pair{0, QStringLiteral("检测版本更新")}}) {
        gol().language.setMode(mode);
        helpEntry(1)->trigger();
        VersionUpdateDlg *check = update->checkDialog();
        ASSERT_NE(check, nullptr);
        EXPECT_TRUE(check->isVisible());
        EXPECT_EQ(check->windowTitle(), title);
        check->close();
    }
}

TEST_F(MenuTest, dongleFirmwareOpensThePageOfTheBuild)
{
    startWindow();
    helpEntry(2)->trigger();
    // The address comes from the build settings, so the test does not spell it out.
    EXPECT_EQ(fun_->addresses, QStringList{QString::fromUtf8(vestrel::build::kDongleFirmwareUrl)});
}

TEST_F(MenuTest, aboutShowsTheToolInTheCurrentLanguage)
{
    startWindow();
    gol().language.setMode(1);
    helpEntry(3)->trigger();
    // No ModalAnswer is needed: although the dialog is application modal, trigger() returns while
    // it is still up.
    AboutDlg *about = menus().aboutDlg();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(about->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(about->windowTitle(), QStringLiteral("About Vestrel 2.4G OTA"));
    const auto *text = about->findChild<QLabel *>(QStringLiteral("text"));
    EXPECT_TRUE(text->text().contains(QStringLiteral("Vestrel 2.4G OTA V0.0.008")));
    EXPECT_TRUE(text->text().contains(gol().version.tool_build_time));
    about->close();
}

TEST_F(MenuTest, versionLogShowsTheHistoryAndOpensLinksThroughTheDesktop)
{
    startWindow();
    helpEntry(4)->trigger();
    VersionLogDialog *log = menus().versionLogDialog();
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->isVisible());
    EXPECT_EQ(log->windowTitle(), QStringLiteral("版本日志"));
    EXPECT_TRUE(log->browser()->toPlainText().contains(QStringLiteral("Vestrel 2.4G OTA V0.0.008")));
    const QUrl link(QStringLiteral("https://example.invalid/x.zip"));
    // Sent by hand in place of a click; the address does not have to appear in the log, and it
    // arrives at the fake's openAddress().
    emit log->browser()->anchorClicked(link);
    EXPECT_EQ(fun_->addresses, QStringList{link.toString()});
    log->close();
}

TEST_F(MenuTest, viewOtaWhenSelectedChangesNothing)
{
    startWindow();
    panel()->clearCalls();
    // Entry 1 selects the panel at index 0, which is selected already, so there is no refresh.
    entry(menus().viewMenu(), 1)->trigger();
    EXPECT_TRUE(panel()->calls().empty());
    EXPECT_EQ(window_->child_ctrl->selectedIndex(), 0);
}

// The window reads this user's records file; a second choice shows the same window.
TEST_F(MenuTest, viewHistoryOpensOneHistoryWindowOverTheUsersRecords)
{
    // The user's own data folder must stay untouched, so the variable points into the scratch
    // folder during the test and is put back at the end.
    const QByteArray data_home = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QDir::current().filePath(QStringLiteral("data")).toUtf8());
    startWindow();
    entry(menus().viewMenu(), 2)->trigger();
    entry(menus().viewMenu(), 2)->trigger();
    const auto windows = window_->findChildren<UpgradeHistoryDlg *>();
    ASSERT_EQ(windows.size(), 1);
    EXPECT_TRUE(windows.front()->isVisible());
    EXPECT_EQ(windows.front()->windowTitle(), QStringLiteral("升级记录"));
    // The file may be made after the window appears, so its presence is polled. The relative path
    // works because SetUp made the scratch folder current.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(QStringLiteral("data/vestrel-ota/records.sqlite")), kWaitMs);
    windows.front()->close();
    // Null means the variable was not set at all, so it is removed again and not left empty.
    if (data_home.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", data_home);
}

TEST_F(MenuTest, exitClosesTheWindowAndWritesTheSettings)
{
    startWindow();
    // Exit from the running event loop: closing the last window ends it.
    QTimer::singleShot(0, [this] { fileEntry(2)->trigger(); });
    // Ends a loop that the exit entry fails to stop. Its code 99 differs from the 0 expected
    // below, so a hang shows up as a failure.
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    stuck.start(kWaitMs);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(window_->isVisible());
    EXPECT_TRUE(QFile::exists(path(gol().version.config_file_name)));
    // The fixture still owns the window after closing, so the panel can be read.
    EXPECT_EQ(panel()->calls().back(), "exitBeforeDo");
}
