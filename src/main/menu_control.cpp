/*
 * Builds the File, View and Help menus and carries out their entries. The texts and language marks
 * are fixed when a menu is built, so a language change rebuilds the whole bar through the window's
 * refresh signal. Opening a settings file fills the shared store first, then passes through a
 * message box and a loading dialog before panels and records take the new values. Entries that
 * concern the window as a whole, such as exit and the update check, are passed on to it. The
 * dialogs are held in members, because they are shown without waiting for them to close.
 */
#include "menu_control.h"

#include "about_dlg.h"
#include "app_context.h"
#include "load_wait_dlg.h"
#include "main_window.h"
#include "records_settings.h"
#include "records_settings_dlg.h"
#include "upgrade_history_dlg.h"
#include "version_log_dialog.h"
#include "version_logs.h"
#include "vestrel_build_settings.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>

namespace {

constexpr int kTitleSize = 4;
constexpr int kAskSize = 3;
constexpr int kOtaPanel = 0;
// Doubles as the limit for offering the station: with two panels 2 > 1 adds the entry, with one
// panel 1 > 1 leaves it out.
constexpr int kStationPanel = 1;
const QString kSettingsPattern = QStringLiteral("*.json");
// Without the dot, as QFileInfo::suffix() returns it.
const QString kSettingsSuffix = QStringLiteral("json");

// Looks the text up in the language of the moment; a text already handed to a menu doesn't follow
// a later switch.
QString str(const char *key)
{
    return gol().language.getStr(QString::fromLatin1(key));
}

QIcon icon(const char *key)
{
    return gol().res.getIcon(QString::fromLatin1(key));
}

} // namespace

MenuControl::MenuControl(QMenuBar *menu_bar, MainWindow *main)
    : menu_bar_(menu_bar)
    , main_(main)
{
}

MenuControl::~MenuControl() = default;

// The menu owns the action, so deleting the menu also removes the action and its connection. A
// null shortcut leaves the entry without one.
QAction *MenuControl::addAction(QMenu *menu, const QString &text, const QIcon &actionIcon,
                                const char *shortcut, void (MenuControl::*handler)())
{
    QAction *action = menu->addAction(actionIcon, text);
    if (shortcut)
        action->setShortcut(QKeySequence(QString::fromLatin1(shortcut)));
    connect(action, &QAction::triggered, this, handler);
    return action;
}

// Appends to the bar without emptying it. Run a second time on its own it would show each menu
// twice, so later rebuilds go through reflashView.
void MenuControl::initView()
{
    buildFileMenu();
    buildViewMenu();
    buildHelpMenu();
}

void MenuControl::reflashView()
{
    // Takes the menus off the bar but doesn't delete them, which is why they are disposed of
    // below. The language submenu needs no separate step, being a child of the view menu.
    menu_bar_->clear();
    // A handler of the old menus may still be on the stack (a language switch).
    for (QMenu *menu : {file_.data(), view_.data(), help_.data()}) {
        // Null if the menus have not been built yet.
        if (menu)
            menu->deleteLater();
    }
    initView();
}

void MenuControl::buildFileMenu()
{
    file_ = menu_bar_->addMenu(str("file"));
    addAction(file_, str("open"), icon("load"), "Ctrl+Alt+O", &MenuControl::openConfig);
    addAction(file_, str("save"), icon("save_cfg"), "Ctrl+Alt+S", &MenuControl::saveConfig);
    file_->addSeparator();
    addAction(file_, str("exit"), QIcon(), nullptr, &MenuControl::exit);
}

void MenuControl::buildViewMenu()
{
    // Mode 1 is English and any other mode is shown as Chinese. The language in force gets the
    // "sel" icon and the other "blank"; as these are plain icons and not check marks, the mark
    // moves only when the menu is rebuilt.
    const bool english = gol().language.getMode() == 1;
    view_ = menu_bar_->addMenu(str("view"));
    language_ = view_->addMenu(icon("language"),
                               str("language") + (english ? QStringLiteral(" (English)")
                                                          : QStringLiteral(" (简体中文)")));
    addAction(language_, QStringLiteral("简体中文"), icon(english ? "blank" : "sel"), "Ctrl+Alt+C",
              &MenuControl::selectChinese);
    addAction(language_, QStringLiteral("English"), icon(english ? "sel" : "blank"), "Ctrl+Alt+E",
              &MenuControl::selectEnglish);
    view_->addSeparator();
    addAction(view_, QStringLiteral("OTA"), icon("ota"), "Ctrl+Alt+P", &MenuControl::selectOta);
    // Only where the panel host holds the station (tests may give it the OTA panel alone).
    if (main_->child_ctrl && main_->child_ctrl->panelCount() > kStationPanel)
        addAction(view_, str("station"), icon("ota"), "Ctrl+Alt+T", &MenuControl::selectStation);
    view_->addSeparator();
    addAction(view_, str("history"), Function::getStandardIcon(QStyle::SP_FileDialogDetailedView), "Ctrl+Alt+H",
              &MenuControl::showHistory);
    addAction(view_, str("rec_settings"), Function::getStandardIcon(QStyle::SP_FileDialogContentsView), nullptr,
              &MenuControl::showRecordsSettings);
}

void MenuControl::buildHelpMenu()
{
    help_ = menu_bar_->addMenu(str("help"));
    addAction(help_, str("help_doc"), icon("help"), "F1", &MenuControl::openHelpDocument);
    help_->addSeparator();
    addAction(help_, str("ck_update"), Function::getStandardIcon(QStyle::SP_BrowserReload),
              "Ctrl+Alt+V", &MenuControl::checkUpdate);
    help_->addSeparator();
    addAction(help_, str("dld_dongle_fw"),
              Function::getStandardIcon(QStyle::SP_ToolBarVerticalExtensionButton), nullptr,
              &MenuControl::openDongleFirmwarePage);
    help_->addSeparator();
    addAction(help_, str("about"), Function::getStandardIcon(QStyle::SP_MessageBoxInformation),
              "Ctrl+Alt+A", &MenuControl::showAbout);
    help_->addSeparator();
    addAction(help_, str("version_log"), Function::getStandardIcon(QStyle::SP_FileDialogInfoView),
              "Ctrl+Alt+l", &MenuControl::showVersionLog);
}

void MenuControl::openConfig()
{
    const QString title = str("open");
    const QString path = gol().fun->getOpenFileName(
        title, {kSettingsPattern}, last_dir_.isEmpty() ? QDir::currentPath() : last_dir_, main_);
    // An empty path means the choice was cancelled; the remembered folder stays as it was.
    if (path.isEmpty())
        return;
    last_dir_ = QFileInfo(path).absolutePath();

    // The values are in the store as soon as this succeeds, before the operator has answered the
    // box. The box has one button and its answer is ignored, so afterOpen follows however it is
    // closed.
    if (gol().face_cfg.loadFromFile(path)) {
        main_->setMessageBoxView(
            title, Function::getHtmlStr(str("open_success"), Function::successColor(), kTitleSize, true),
            MainDialogServices::MB_OK, 0, {},
            MessageCall{[this](bool, const QVariantList &) { afterOpen(); }, {}});
    } else {
        main_->setMessageBoxView(
            title, Function::getHtmlStr(str("open_fail"), Function::failColor(), kTitleSize, true),
            MainDialogServices::MB_OK, MainDialogServices::ICON_CRITICAL, str("cfg_err"));
    }
}

void MenuControl::afterOpen()
{
    // A file that set the language to null leaves the mode as it is, as at
    // start-up; the panel still takes the file's other values.
    const auto stored = gol().face_cfg.getConfig({"language"});
    // The texts are rebuilt only if the file's language differs from the present one. The result
    // may be empty, so that is tested before front() is read.
    if (!stored.empty() && stored.front() != nlohmann::ordered_json(gol().language.getMode())) {
        gol().language.setMode(stored.front());
        main_->setUpdatedView();
    }

    LoadWaitDlg::Options options;
    options.txt = QStringLiteral("Loading");
    options.wait = main_->loadingWaitSeconds();
    options.fun = [this] { return main_->child_ctrl->loadChildFaceInfo(); };
    // The panels are refreshed only if their load succeeded, but the records settings are applied
    // in both cases, because the store already holds the opened file's values.
    options.call = [this](bool ok) {
        if (ok)
            main_->child_ctrl->initFaceView(false, ChildFaceControl::kEveryPanel);
        // The opened file may name another line database.
        main_->applyRecordsSettings();
    };
    load_wait_ = std::make_unique<LoadWaitDlg>(main_);
    // A dialog is used once: it goes once it has closed.
    LoadWaitDlg *dialog = load_wait_.get();
    // The comparison keeps a dialog that finishes late from releasing a newer one that has taken
    // its place in load_wait_.
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        if (load_wait_.get() == dialog)
            load_wait_.release()->deleteLater();
    });
    load_wait_->show(options);
}

void MenuControl::saveConfig()
{
    const QString title = str("save");
    // The suggested name joins the program's name, the part supplied by the panel host and the
    // suffix.
    const QString name = Function::getFileName(
        last_dir_, gol().version.name + main_->child_ctrl->getChildConfigName() +
                       QLatin1Char('.') + kSettingsSuffix);
    QString path = gol().fun->getSaveFileName(title, {kSettingsPattern}, last_dir_, name, main_);
    if (path.isEmpty())
        return;
    last_dir_ = QFileInfo(path).absolutePath();
    // The suffix is compared in lower case, so "setup.JSON" stays as it is, while "setup" becomes
    // "setup.json" and "setup.txt" becomes "setup.txt.json".
    if (QFileInfo(path).suffix().toLower() != kSettingsSuffix)
        path += QLatin1Char('.') + kSettingsSuffix;

    if (gol().face_cfg.saveToFile(path, main_->child_ctrl->getChildConfigHead())) {
        // Captures nothing: the path reaches it through the arguments stored with the call, so it
        // doesn't depend on this method's locals. Answering no simply does nothing.
        const auto showFile = [](bool yes, const QVariantList &args) {
            if (yes && !args.isEmpty())
                gol().fun->explorerViewFile(args.front().toString());
        };
        main_->setMessageBoxView(
            title, Function::getHtmlStr(str("save_success"), Function::successColor(), kTitleSize, true),
            MainDialogServices::MB_YES_NO, 0,
            Function::getHtmlStr(str("open_save_ask"), Function::askColor(), kAskSize, true),
            MessageCall{showFile, {path}});
    } else {
        main_->setMessageBoxView(
            title, Function::getHtmlStr(str("save_fail"), Function::failColor(), kTitleSize, true),
            MainDialogServices::MB_OK, MainDialogServices::ICON_CRITICAL);
    }
}

void MenuControl::exit()
{
    // Goes through the window's closeEvent, so a panel can still refuse and the settings are saved
    // as with any other way of closing.
    main_->close();
}

void MenuControl::switchLanguage(int mode)
{
    // When setMode returns false, neither the store nor the texts are touched.
    if (!gol().language.setMode(mode))
        return;
    // Changes the store only; the settings file gets the new language when the window closes or
    // the settings are saved.
    gol().face_cfg.setConfig({{"language", mode}});
    main_->setUpdatedView();
}

void MenuControl::selectOta()
{
    main_->child_ctrl->setSelectChildFace(kOtaPanel);
}

void MenuControl::selectStation()
{
    main_->child_ctrl->setSelectChildFace(kStationPanel);
}

void MenuControl::openHelpDocument()
{
    const bool english = gol().language.getMode() == 1;
    QString path = gol().res.getFileRealPath(english ? QStringLiteral("en_doc")
                                                     : QStringLiteral("cn_doc"));
    if (gol().fun->checkSelfMode() == Function::SingleExecutable) {
        // A single executable's resource folder vanishes when it ends: the
        // reader gets a copy in the working directory. If that folder is
        // read-only the guide is opened where it is.
        const QString copy = QDir::current().filePath(QFileInfo(path).fileName());
        // QFile::copy never overwrites, so a copy left from an earlier run has to go first. If it
        // can't be removed, perhaps because a reader holds it open, copying fails as well and path
        // keeps pointing to the original.
        QFile::remove(copy);
        if (QFile::copy(path, copy))
            path = copy;
    }
    // If the guide can't be opened, its place is shown in the file manager instead.
    if (!gol().fun->openAndRun(path))
        gol().fun->explorerViewFile(path);
}

void MenuControl::checkUpdate()
{
    main_->checkVersion();
}

void MenuControl::openDongleFirmwarePage()
{
    gol().fun->openAddress(QString::fromUtf8(vestrel::build::kDongleFirmwareUrl));
}

void MenuControl::showAbout()
{
    const Version &version = gol().version;
    // Made anew each time, so it appears in the present language. The assignment destroys an
    // earlier one, even if it is still open.
    about_ = std::make_unique<AboutDlg>(
        main_, AboutDlg::Options{version.name, version.tool_name, version.tool_build_time,
                                 gol().language.getMode()});
    about_->show();
}

void MenuControl::showVersionLog()
{
    // Only a folder package gets the package kind of links; every other way of running passes 0.
    const int kind = gol().fun->checkSelfMode() == Function::FolderPackage
                         ? VersionLogDialog::kLinkKindPackage
                         : 0;
    version_log_ = std::make_unique<VersionLogDialog>(main_, gol().language.getMode(),
                                                      version_logs(), kind);
    version_log_->setLinkOpener([](const QUrl &url) { gol().fun->openAddress(url.toString()); });
    version_log_->show();
}

void MenuControl::showHistory()
{
    // One window at a time; a second choice brings it to the front.
    if (!history_) {
        history_ = new UpgradeHistoryDlg(main_->recordsFile(), main_);
        // The window deletes itself on closing, and the test above relies on history_ reading null
        // from then on. The next choice then builds a new window.
        history_->setAttribute(Qt::WA_DeleteOnClose);
    }
    history_->show();
    history_->raise();
    history_->activateWindow();
}

// Null while no such dialog exists.
RecordsSettingsDlg *MenuControl::recordsSettingsDlg() const
{
    return records_settings_.data();
}

void MenuControl::showRecordsSettings()
{
    if (!records_settings_) {
        // Filled from the store only when created. Choosing the entry again while it is open keeps
        // what has been typed so far.
        records_settings_ = new RecordsSettingsDlg(RecordsSettings::fromStore(gol().face_cfg), main_);
        records_settings_->setAttribute(Qt::WA_DeleteOnClose);
        // Qt defers the deletion on closing, so the dialog can still be read while accepted is
        // emitted. The store must be written first, because applyRecordsSettings takes its values
        // from there. Cancelling changes nothing.
        connect(records_settings_, &QDialog::accepted, this, [this] {
            records_settings_->settings().toStore(gol().face_cfg);
            main_->applyRecordsSettings();
        });
    }
    records_settings_->show();
    records_settings_->raise();
    records_settings_->activateWindow();
}
