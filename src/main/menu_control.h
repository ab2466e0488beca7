#pragma once

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class AboutDlg;
class LoadWaitDlg;
class MainWindow;
class QAction;
class QIcon;

class QMenuBar;
class RecordsSettingsDlg;
class UpgradeHistoryDlg;
class VersionLogDialog;

// Builds and handles the menu bar: File (open, save, exit), View (language,
// panels, upgrade history, records settings) and Help (user guide, update check, dongle firmware page, about,
// version history). Texts come from the language table, so a language change
// rebuilds the whole bar.
class MenuControl : public QObject
{
    Q_OBJECT

public:
    MenuControl(QMenuBar *menu_bar, MainWindow *main);
    ~MenuControl() override;

    void initView();
    void reflashView();

    // The menus of the latest build.
    QMenu *fileMenu() const { return file_; }
    QMenu *viewMenu() const { return view_; }
    QMenu *languageMenu() const { return language_; }
    QMenu *helpMenu() const { return help_; }
    QString lastDir() const { return last_dir_; }
    LoadWaitDlg *loadWaitDlg() const { return load_wait_.get(); }
    AboutDlg *aboutDlg() const { return about_.get(); }
    VersionLogDialog *versionLogDialog() const { return version_log_.get(); }
    // View > Records settings… while it is open.
    RecordsSettingsDlg *recordsSettingsDlg() const;

private:
    void buildFileMenu();
    void buildViewMenu();
    void buildHelpMenu();
    QAction *addAction(QMenu *menu, const QString &text, const QIcon &icon, const char *shortcut,
                       void (MenuControl::*handler)());

    void openConfig();
    void afterOpen();
    void saveConfig();
    void exit();
    void selectChinese() { switchLanguage(0); }
    void selectEnglish() { switchLanguage(1); }
    void switchLanguage(int mode);
    void selectOta();
    void selectStation();
    void openHelpDocument();
    void checkUpdate();
    void openDongleFirmwarePage();
    void showAbout();
    void showVersionLog();
    void showHistory();
    void showRecordsSettings();

    QMenuBar *menu_bar_;
    MainWindow *main_;
    QPointer<QMenu> file_;
    QPointer<QMenu> view_;
    QPointer<QMenu> language_;
    QPointer<QMenu> help_;
    // Shared by Open and Save; empty until a dialog was confirmed.
    QString last_dir_;
    QPointer<UpgradeHistoryDlg> history_;
    QPointer<RecordsSettingsDlg> records_settings_;
    std::unique_ptr<LoadWaitDlg> load_wait_;
    std::unique_ptr<AboutDlg> about_;
    std::unique_ptr<VersionLogDialog> version_log_;
};
