/*
 * Shows a download's texts and percentage in a small fixed strip and turns Cancel or Esc into a
 * request to stop. The set methods only emit signals, and queued connections apply them on the
 * strip's own thread, in the order one caller sent them. show() touches the widgets directly, so
 * it belongs on the GUI thread. A cancel leaves the strip open; setExit() closes it by raising
 * closing_, which makes reject() let the close through.
 */
#include "update_progress_dlg.h"

#include "update_texts.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <initializer_list>

namespace {

constexpr int kStripWidth = 600;
constexpr int kStripHeight = 60;
constexpr int kTextPointSize = 12;
constexpr int kBarPointSize = 16;
constexpr int kBoldWeight = 75;

QFont stripFont(int pointSize)
{
    QFont font(QStringLiteral("Times New Roman"), pointSize, kBoldWeight);
    font.setBold(true);
    return font;
}

} // namespace

UpdateProgressDlg::UpdateProgressDlg(QWidget *owner, int language)
    : QDialog(owner, Qt::SplashScreen | Qt::FramelessWindowHint)
    , left_(new QLabel(this))
    , right_(new QLabel(this))
    , bar_(new QProgressBar(this))
    , cancel_button_(new QPushButton(updateText(language, "Cancel", "取消"), this))
    , link_(WorkerLink<UpdateProgressDlg>::create(this))
{
    // The strip ignores the mouse; only its Cancel button takes a click.
    for (QWidget *part : std::initializer_list<QWidget *>{left_, right_, bar_})
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    setStyleSheet(QStringLiteral("background-color: LightBlue;"));
    setFixedSize(kStripWidth, kStripHeight);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(5, 5, 5, 0);
    left_->setFont(stripFont(kTextPointSize));
    left_->setStyleSheet(QStringLiteral("color: rgb(255, 100, 0);"));
    right_->setFont(stripFont(kTextPointSize));
    right_->setStyleSheet(QStringLiteral("color: rgb(0, 0, 0);"));
    right_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(left_, 1);
    row->addWidget(right_, 1);
    // Keeps the dialog from making Cancel its default button, the one Enter would press.
    cancel_button_->setAutoDefault(false);
    row->addWidget(cancel_button_);
    column->addLayout(row);

    bar_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    bar_->setFont(stripFont(kBarPointSize));
    bar_->setTextVisible(true);
    bar_->setStyleSheet(QStringLiteral("color: rgb(0, 200, 0);"));
    bar_->setValue(0);
    column->addWidget(bar_);

    connect(this, &UpdateProgressDlg::left_meg_view, left_, &QLabel::setText, Qt::QueuedConnection);
    connect(this, &UpdateProgressDlg::right_meg_view, right_, &QLabel::setText, Qt::QueuedConnection);
    connect(this, &UpdateProgressDlg::progress_view, bar_, &QProgressBar::setValue, Qt::QueuedConnection);
    connect(
        this, &UpdateProgressDlg::exit_view, this,
        [this] {
            // close() on a visible dialog goes through reject(), which would hold the strip open
            // while closing_ is false.
            closing_ = true;
            close();
        },
        Qt::QueuedConnection);
    connect(cancel_button_, &QPushButton::clicked, this, &UpdateProgressDlg::reject);
}

UpdateProgressDlg::~UpdateProgressDlg()
{
    // Copies of the shared link may outlive the strip, so it is cut here, while the strip's
    // members still exist.
    link_->cut();
}

void UpdateProgressDlg::show(const QString &lmeg, const QString &rmeg, std::optional<int> value)
{
    // Qt applies a changed modality only when the window is next shown, so this comes before
    // QDialog::show().
    setWindowModality(Qt::ApplicationModal);
    left_->setText(lmeg);
    right_->setText(rmeg);
    if (value) {
        bar_->setValue(*value);
        percent_.store(0);
    }
    QDialog::show();
    cancel_button_->setFocus();
}

void UpdateProgressDlg::reject()
{
    if (closing_) {
        QDialog::reject();
        return;
    }
    // The strip stays until the download job has ended and cleaned up.
    if (cancel_button_->isEnabled()) {
        // The disabled button also marks the request as made, so a further Esc does not emit it
        // again.
        cancel_button_->setEnabled(false);
        emit cancel_requested();
    }
}

void UpdateProgressDlg::setLeftMegView(const QString &txt)
{
    emit left_meg_view(txt);
}

void UpdateProgressDlg::setRightMegView(const QString &txt)
{
    emit right_meg_view(txt);
}

int UpdateProgressDlg::percentOf(std::int64_t max_value, std::int64_t index)
{
    // These two tests leave 0 < index < max_value, so the division never meets a zero maximum.
    // 1234 of 5000 gives 24, rounded down.
    if (index <= 0)
        return 0;
    if (index >= max_value)
        return 100;
    return int(index * 100 / max_value);
}

void UpdateProgressDlg::setProgressView(std::int64_t max_value, std::int64_t index)
{
    const int value = percentOf(max_value, index);
    // exchange stores the new value and returns the old one in a single step, so an unchanged
    // percentage queues nothing: 1240 of 5000 after 1234 is still 24.
    if (percent_.exchange(value) != value)
        emit progress_view(value);
}

void UpdateProgressDlg::setExit()
{
    emit exit_view();
}
