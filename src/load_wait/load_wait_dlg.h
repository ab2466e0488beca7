#pragma once

#include <QColor>
#include <QDialog>
#include <QPixmap>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

class MetroCircleProgress;
class QLabel;

// Runs one function on a worker thread while a small frameless dialog shows a
// text and moving dots and keeps the application blocked. Once the function
// has returned and the minimum time has passed, the result goes to the
// callback on the GUI thread and the dialog closes. A dialog runs once.
class LoadWaitDlg : public QDialog
{
    Q_OBJECT

public:
    // Runs on the worker: must not touch widgets. An exception counts as false.
    using LoadFunction = std::function<bool()>;
    // Runs on the GUI thread with the function's result; exceptions are ignored.
    using ResultCall = std::function<void(bool result)>;

    static constexpr double kDefaultWaitSeconds = 0.3;
    static constexpr int kPollMs = 10;
    static constexpr int kWidth = 200;
    static constexpr int kHeight = 60;
    // Room below a picture for the dots.
    static constexpr int kPictureMargin = 20;
    static constexpr int kDotRadius = 4;

    // Settings left unset keep their current value.
    struct Options
    {
        std::optional<QString> txt;
        std::optional<QPixmap> icon;
        LoadFunction fun;
        ResultCall call;
        // Minimum time the dialog stays up, in seconds.
        std::optional<double> wait;
        std::optional<bool> app;
        std::optional<QColor> color;
        // Dot colour: taken at construction only.
        std::optional<QColor> pg_color;
    };

    explicit LoadWaitDlg(QWidget *parent = nullptr, const Options &options = {});
    ~LoadWaitDlg() override;

    // Takes the options again, then shows the dialog and starts the worker;
    // without a function it shows nothing and runs nothing.
    void show(const Options &options = {});
    // Safe from any thread.
    void setText(const QString &text);

    bool isRunning() const;
    double waitSeconds() const { return wait_; }

signals:
    void load_overd(bool result, QPrivateSignal);
    void text_changed(const QString &text, QPrivateSignal);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void takeOptions(const Options &options);
    void showTextOrPicture();
    void onLoadOver();

    QLabel *label_ = nullptr;
    MetroCircleProgress *progress_ = nullptr;
    QString txt_;
    QPixmap icon_;
    LoadFunction fun_;
    ResultCall call_;
    double wait_ = kDefaultWaitSeconds;
    bool app_ = true;
    QColor color_{0, 138, 184};
    std::thread worker_;
    std::atomic<bool> running_{false};
    std::atomic<bool> result_{false};
};
