/*
 * Runs a function on a worker thread and brings its result back to the GUI thread through a queued
 * signal. show starts the worker, which stores the result and emits load_overd; onLoadOver then
 * calls the callback and closes the dialog. The worker uses members of the dialog until it ends,
 * so the destructor waits for it.
 */
#include "load_wait_dlg.h"

#include "caught_exception.h"
#include "metro_circle_progress.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

constexpr int kFontPointSize = 16;

QColor defaultDotColor()
{
    return {138, 184, 0};
}

} // namespace

LoadWaitDlg::LoadWaitDlg(QWidget *parent, const Options &options)
    : QDialog(parent)
{
    takeOptions(options);

    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    resize(kWidth, kHeight);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    label_ = new QLabel(this);
    label_->setAlignment(Qt::AlignCenter);
    QFont font(QStringLiteral("Times New Roman"), kFontPointSize);
    font.setBold(true);
    label_->setFont(font);
    layout->addWidget(label_);

    progress_ = new MetroCircleProgress(this, kDotRadius, options.pg_color.value_or(defaultDotColor()));
    layout->addWidget(progress_);

    // Both signals may be emitted off the GUI thread. The queued connection makes the receivers
    // run in the GUI event loop, where widgets may be touched.
    connect(this, &LoadWaitDlg::load_overd, this, &LoadWaitDlg::onLoadOver, Qt::QueuedConnection);
    connect(this, &LoadWaitDlg::text_changed, label_, &QLabel::setText, Qt::QueuedConnection);
    // The dialog filters its own events, so eventFilter sees a key before QDialog handles it.
    installEventFilter(this);
}

LoadWaitDlg::~LoadWaitDlg()
{
    // The worker reaches this dialog when it ends: let it finish first.
    if (worker_.joinable())
        worker_.join();
}

void LoadWaitDlg::takeOptions(const Options &options)
{
    if (options.txt)
        txt_ = *options.txt;
    if (options.icon)
        icon_ = *options.icon;
    if (options.fun)
        fun_ = options.fun;
    if (options.call)
        call_ = options.call;
    // An infinite wait would keep the worker looping for ever; zero or a negative value means no
    // minimum time.
    if (options.wait && std::isfinite(*options.wait))
        wait_ = *options.wait;
    if (options.app)
        app_ = *options.app;
    if (options.color)
        color_ = *options.color;
}

void LoadWaitDlg::showTextOrPicture()
{
    if (!icon_.isNull()) {
        label_->setPixmap(icon_);
        // The dialog only grows: at 200 x 60, a 300 x 50 picture makes it 300 x 70.
        resize(std::max(width(), icon_.width()),
               std::max(height(), icon_.height() + kPictureMargin));
        return;
    }
    label_->setStyleSheet(QStringLiteral("color:rgb(%1,%2,%3)")
                              .arg(color_.red())
                              .arg(color_.green())
                              .arg(color_.blue()));
    label_->setText(txt_);
}

void LoadWaitDlg::show(const Options &options)
{
    takeOptions(options);
    showTextOrPicture();
    // The thread stays joinable until the destructor joins it, even after it has finished. A
    // second show therefore updates the options and the text but starts nothing.
    if (!fun_ || worker_.joinable())
        return;

    // Modality has no effect on a window that is already visible, so it is set before showing.
    if (app_)
        setWindowModality(Qt::ApplicationModal);
    QDialog::show();

    running_ = true;
    // The function and the wait are copied, so a later show cannot change them under the running
    // worker.
    worker_ = std::thread([this, fun = fun_, wait = wait_] {
        QElapsedTimer clock;
        clock.start();
        bool result = false;
        try {
            result = fun();
        } catch (...) {
            qWarning("Loading failed: %s", qUtf8Printable(caughtExceptionText()));
            result = false;
        }
        // The clock includes the function's own time: with 0.3 s, a function that took 100 ms is
        // followed by about 200 ms of waiting.
        while (clock.elapsed() < wait * 1000.0)
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        result_.store(result, std::memory_order_release);
        // Cleared before the signal is handled, so isRunning can be false while the dialog is
        // still up.
        running_ = false;
        emit load_overd(result, QPrivateSignal());
    });
}

void LoadWaitDlg::setText(const QString &text)
{
    emit text_changed(text, QPrivateSignal());
}

bool LoadWaitDlg::isRunning() const
{
    return running_;
}

void LoadWaitDlg::onLoadOver()
{
    // Taken from the atomic rather than the signal: its acquire orders
    // everything the function wrote before the callback reads it, in a way
    // the thread checkers see too.
    const bool result = result_.load(std::memory_order_acquire);
    if (call_) {
        try {
            call_(result);
        } catch (...) {
            // A failing callback must not keep the dialog up.
            qWarning("Loading result callback failed: %s", qUtf8Printable(caughtExceptionText()));
        }
    }
    close();
}

bool LoadWaitDlg::eventFilter(QObject *watched, QEvent *event)
{
    // The load cannot be cancelled: Escape would reject the dialog.
    if (watched == this && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
        return true;
    return QDialog::eventFilter(watched, event);
}
