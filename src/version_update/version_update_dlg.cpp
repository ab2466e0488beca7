/*
 * Builds a fixed-size dialog that shows the running version, has the controller look up the
 * server's version and then enables its two action buttons. show() starts the check. The callback
 * arrives on the check thread and goes through link_ to _checkVersionResult(), which emits
 * check_updated_view; that signal is queued, so _setCheckVersionView() changes the widgets on the
 * GUI thread. The buttons pass their choice to the controller: false for a download, true for an
 * update.
 */
#include "version_update_dlg.h"

#include "update_texts.h"
#include "version_update_control.h"

#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

constexpr int kDialogWidth = 450;
constexpr int kDialogHeight = 120;
constexpr int kTextPointSize = 10;

} // namespace

VersionUpdateDlg::VersionUpdateDlg(QWidget *owner, VersionUpdateControl *controller, int language)
    : QDialog(owner)
    , controller_(controller)
    , language_(language)
    , meg_label_(new QLabel(this))
    , version_label_(new QLabel(this))
    , download_button_(new QPushButton(this))
    , update_button_(new QPushButton(this))
    , cancel_button_(new QPushButton(this))
    , link_(WorkerLink<VersionUpdateDlg>::create(this))
{
    setFixedSize(kDialogWidth, kDialogHeight);
    const QFont font(QStringLiteral("Times New Roman"), kTextPointSize);

    auto *column = new QVBoxLayout(this);
    meg_label_->setFont(font);
    column->addWidget(meg_label_);

    version_label_->setFont(font);
    version_label_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    version_label_->setFrameShape(QFrame::StyledPanel);
    version_label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(version_label_);

    auto *row = new QHBoxLayout;
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row->addWidget(download_button_);
    row->addWidget(update_button_);
    row->addWidget(cancel_button_);
    column->addLayout(row);
    download_button_->setEnabled(false);
    update_button_->setEnabled(false);

    // Fills in the title and captions through the same path that a later language change takes.
    _setParam(language);

    connect(download_button_, &QPushButton::clicked, this, [this] {
        if (controller_)
            controller_->_setStartDownload(false);
    });
    connect(update_button_, &QPushButton::clicked, this, [this] {
        if (controller_)
            controller_->_setStartDownload(true);
    });
    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::close);
    // The signal is emitted on the check thread. The explicit queued connection runs the slot in
    // the dialog's own thread, where widgets may be changed.
    connect(this, &VersionUpdateDlg::check_updated_view, this, &VersionUpdateDlg::_setCheckVersionView,
            Qt::QueuedConnection);
}

VersionUpdateDlg::~VersionUpdateDlg()
{
    // Waits for a callback that is already inside call(), since both take the link's mutex, and
    // turns later ones into no-ops. It runs before the members are destroyed, so a running
    // callback still finds them whole.
    link_->cut();
}

QString VersionUpdateDlg::text(const char *english, const char *chinese) const
{
    return updateText(language_, english, chinese);
}

void VersionUpdateDlg::_setParam(std::optional<int> language)
{
    // An empty optional keeps the current language; the texts are rewritten all the same.
    if (language)
        language_ = *language;
    setWindowTitle(text("Detecting version updates", "检测版本更新"));
    download_button_->setText(text("Download", "下载"));
    update_button_->setText(text("Update", "更新"));
    cancel_button_->setText(text("Cancel", "取消"));
}

void VersionUpdateDlg::show()
{
    if (!controller_)
        return;
    // Qt ignores a change of modality on a visible window, so it is set before showing.
    setWindowModality(Qt::ApplicationModal);
    QDialog::show();
    _setVersionView(false);
    _setMegView(Checking);
    // The lambda holds a shared copy of the link instead of `this`, so the link outlives the
    // dialog when the check ends late; call() then returns false without running the inner lambda.
    controller_->startCheckVersion([link = link_](bool ok, int check) {
        link->call([&](VersionUpdateDlg &dlg) { dlg._checkVersionResult(ok, check); });
    });
}

void VersionUpdateDlg::_checkVersionResult(bool ok, int)
{
    // Only emits, because it runs on the check thread. The slot uses just the flag and asks the
    // controller for the version names itself.
    emit check_updated_view(ok, ok ? controller_->update.getVersionStr() : QString());
}

void VersionUpdateDlg::_setCheckVersionView(bool ok, const QString &)
{
    if (!controller_)
        return;
    if (!ok) {
        _setMegView(CheckFailed);
        return;
    }
    _setMegView(NoMessage);
    _setVersionView(true);
    download_button_->setEnabled(true);
    // Download is offered after every successful check, update only when the server's version is
    // higher.
    update_button_->setEnabled(controller_->checkServerVersionHigh());
}

void VersionUpdateDlg::_setVersionView(bool server)
{
    QString html = text("Current version: ", "当前版本: ") + QStringLiteral("<font color=#000000 size=4>") +
                   controller_->getCurrentVersionName() + QStringLiteral("</font>");
    if (server) {
        html += QStringLiteral("<br>") + text("Server version: ", "服务器版本: ") +
                QStringLiteral("<font color=#FF6400 size=4>") + controller_->getServerVersionName() +
                QStringLiteral("</font>");
    }
    version_label_->setText(html);
}

void VersionUpdateDlg::_setMegView(int flag)
{
    switch (flag) {
    case Checking:
        meg_label_->setText(QStringLiteral("<font color=#FF6400 size=3>") +
                            text("Checking for a version update...", "正在检测是否有版本更新 ...") +
                            QStringLiteral("</font>"));
        break;
    case CheckFailed:
        meg_label_->setText(QStringLiteral("<font color=#C80000 size=3>") +
                            text("An error occurred while checking for updates!", "检测更新时发生错误！") +
                            QStringLiteral("</font>"));
        break;
    default:
        meg_label_->clear();
        break;
    }
}
