#pragma once

#include "worker_link.h"

#include <QDialog>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

// The frameless progress strip of a running download. Every operation may
// be called from the download thread: it only queues the change to the GUI
// thread. Its Cancel button and Esc ask the download to end; the strip
// closes when the download job does.
class UpdateProgressDlg : public QDialog
{
    Q_OBJECT

public:
    // `language` 1 English, any other value Simplified Chinese.
    explicit UpdateProgressDlg(QWidget *owner, int language = 1);
    ~UpdateProgressDlg() override;

    void show(const QString &lmeg, const QString &rmeg, std::optional<int> value = std::nullopt);
    void setLeftMegView(const QString &txt);
    void setRightMegView(const QString &txt);
    void setProgressView(std::int64_t max_value, std::int64_t index);
    void setExit();

    static int percentOf(std::int64_t max_value, std::int64_t index);
    int percent() const { return percent_.load(); }

    // The way for a worker thread to reach this strip while it exists.
    std::shared_ptr<WorkerLink<UpdateProgressDlg>> link() const { return link_; }

    QLabel *leftLabel() const { return left_; }
    QLabel *rightLabel() const { return right_; }
    QProgressBar *bar() const { return bar_; }
    QPushButton *cancelButton() const { return cancel_button_; }

    // Esc and the Cancel button: the download is asked to end.
    void reject() override;

signals:
    void cancel_requested();
    void left_meg_view(const QString &txt);
    void right_meg_view(const QString &txt);
    void progress_view(int value);
    void exit_view();

private:
    QLabel *left_;
    QLabel *right_;
    QProgressBar *bar_;
    QPushButton *cancel_button_;
    bool closing_ = false;
    std::atomic<int> percent_{0};
    std::shared_ptr<WorkerLink<UpdateProgressDlg>> link_;
};
