#pragma once

#include "worker_link.h"

#include <QDialog>
#include <QPointer>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class VersionUpdateControl;

// The Help menu's version check: shows the running version, checks the
// server in the background and offers to download or to update.
class VersionUpdateDlg : public QDialog
{
    Q_OBJECT

public:
    VersionUpdateDlg(QWidget *owner, VersionUpdateControl *controller, int language);
    ~VersionUpdateDlg() override;

    void _setParam(std::optional<int> language);
    // Application-modal; starts the check thread.
    void show();

    // Called on the check thread.
    void _checkVersionResult(bool ok, int check);
    void _setCheckVersionView(bool ok, const QString &version);

    QLabel *messageLabel() const { return meg_label_; }
    QLabel *versionLabel() const { return version_label_; }
    QPushButton *downloadButton() const { return download_button_; }
    QPushButton *updateButton() const { return update_button_; }
    QPushButton *cancelButton() const { return cancel_button_; }

signals:
    void check_updated_view(bool ok, const QString &version);

private:
    enum MessageFlag { NoMessage = 0, Checking = 1, CheckFailed = 2 };

    QString text(const char *english, const char *chinese) const;
    void _setVersionView(bool server);
    void _setMegView(int flag);

    // The controller may end first (the main window closing); then the dialog does nothing.
    QPointer<VersionUpdateControl> controller_;
    int language_;
    QLabel *meg_label_;
    QLabel *version_label_;
    QPushButton *download_button_;
    QPushButton *update_button_;
    QPushButton *cancel_button_;
    std::shared_ptr<WorkerLink<VersionUpdateDlg>> link_;
};
