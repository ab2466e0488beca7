/*
 * Checks LoadWaitDlg, which runs a load function on a worker thread while it shows moving dots,
 * and MetroCircleProgress, which draws those dots. Most dialog tests build Options, show the
 * dialog and let the event loop turn through qWaitFor until the callback has run or the dialog is
 * hidden. The dot tests set the animation times by hand instead of waiting. The last group counts
 * timer events to prove that a closed dialog leaves the GUI thread idle.
 */
#include "load_wait_dlg.h"
#include "metro_circle_progress.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

// Upper limit only: qWaitFor returns as soon as its condition holds.
constexpr int kLoadTimeoutMs = 5000;

// Leaving out wait keeps the optional empty, which selects the dialog's own minimum time; 0.0 asks
// for none and keeps a test short.
LoadWaitDlg::Options options(LoadWaitDlg::LoadFunction fun, std::optional<double> wait = {})
{
    LoadWaitDlg::Options result;
    result.fun = std::move(fun);
    result.wait = wait;
    return result;
}

struct Outcome
{
    // Empty until the callback runs, which keeps "not called" apart from a result of false.
    std::optional<bool> result;
    qint64 elapsedMs = -1;
};

// Shows a dialog with `options` and waits until the callback has run.
Outcome runDialog(LoadWaitDlg::Options shown)
{
    // The callback holds references to outcome and clock, so both are declared before the dialog
    // and outlive it.
    Outcome outcome;
    QElapsedTimer clock;
    // Replaces a callback already present in the options, so a test with its own callback has to
    // show the dialog itself.
    shown.call = [&](bool result) {
        outcome.result = result;
        outcome.elapsedMs = clock.elapsed();
    };
    LoadWaitDlg dialog(nullptr, {});
    clock.start();
    dialog.show(shown);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.result.has_value(); }, kLoadTimeoutMs));
    // A separate wait, so the helper does not depend on whether the callback or the hiding comes
    // first.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }, kLoadTimeoutMs));
    return outcome;
}

} // namespace

TEST(LoadWaitDlg, quickFunctionStaysUpForTheDefaultMinimumTime)
{
    const Outcome outcome = runDialog(options([] { return true; }));
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_TRUE(*outcome.result);
    EXPECT_GE(outcome.elapsedMs, 300);
}

TEST(LoadWaitDlg, wholeNumberWaitKeepsTheDialogUpForOneSecond)
{
    // The wait is given in seconds: the integer 1 becomes 1.0 and must hold the dialog for at
    // least 1000 ms.
    const Outcome outcome = runDialog(options([] { return true; }, 1));
    EXPECT_GE(outcome.elapsedMs, 1000);
}

struct FunctionCase
{
    const char *name;
    LoadWaitDlg::LoadFunction fun;
    bool expected;
};

class LoadWaitResult : public testing::TestWithParam<FunctionCase>
{
};

// A function that throws must reach the callback as false, just like one that returns false.
TEST_P(LoadWaitResult, callbackGetsTheFunctionsResult)
{
    const Outcome outcome = runDialog(options(GetParam().fun, 0.0));
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_EQ(*outcome.result, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Functions, LoadWaitResult,
    testing::Values(FunctionCase{"true", [] { return true; }, true},
                    FunctionCase{"false", [] { return false; }, false},
                    FunctionCase{"throws", []() -> bool { throw std::runtime_error("no table"); },
                                 false}),
    [](const testing::TestParamInfo<FunctionCase> &info) { return info.param.name; });

TEST(LoadWaitDlg, functionRunsOffTheGuiThread)
{
    // Starts as true, so the test also fails if the function never runs. It is atomic because the
    // worker writes it and the GUI thread reads it.
    std::atomic<bool> onGuiThread{true};
    runDialog(options(
        [&] {
            onGuiThread = QThread::currentThread() == qApp->thread();
            return true;
        },
        0.0));
    EXPECT_FALSE(onGuiThread);
}

TEST(LoadWaitDlg, throwingCallbackStillClosesTheDialog)
{
    LoadWaitDlg::Options throwing = options([] { return true; }, 0.0);
    // The exception from the callback must not keep the dialog on screen, so hiding is the only
    // thing waited for.
    throwing.call = [](bool) { throw std::runtime_error("x"); };
    LoadWaitDlg dialog;
    dialog.show(throwing);
    ASSERT_TRUE(dialog.isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }, kLoadTimeoutMs));
}

TEST(LoadWaitDlg, escapeDoesNotCloseTheDialog)
{
    std::atomic<bool> release{false};
    bool called = false;
    LoadWaitDlg dialog;
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    LoadWaitDlg::Options blocking = options(
        [&] {
            // Holds the worker until the test lets go, so Escape certainly arrives while the
            // function is running.
            while (!release)
                QThread::msleep(1);
            return true;
        },
        0.0);
    blocking.call = [&](bool) { called = true; };
    dialog.show(blocking);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    // Runs the event loop for a while, so that a close which was merely queued would show up in
    // the checks below.
    QTest::qWait(50);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(rejected.count(), 0);
    EXPECT_FALSE(called);

    // Must be set before the test ends, or the worker would spin forever. Waiting for the callback
    // afterwards keeps the captured locals alive while the worker still uses them.
    release = true;
    EXPECT_TRUE(QTest::qWaitFor([&] { return called; }, kLoadTimeoutMs));
}

// Without a load function there is nothing to wait for: the dialog stays hidden and the callback
// is not called, although a text was given.
TEST(LoadWaitDlg, showWithoutAFunctionShowsAndRunsNothing)
{
    bool called = false;
    LoadWaitDlg::Options noFunction;
    noFunction.txt = QStringLiteral("Loading");
    noFunction.call = [&](bool) { called = true; };
    LoadWaitDlg dialog(nullptr, noFunction);
    dialog.show();
    QTest::qWait(50);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.isRunning());
    EXPECT_FALSE(called);
}

TEST(LoadWaitDlg, applicationModalUnlessTurnedOff)
{
    for (const bool app : {true, false}) {
        LoadWaitDlg::Options modal = options([] { return true; });
        modal.app = app;
        LoadWaitDlg dialog;
        dialog.show(modal);
        // Checked straight after show, while the default minimum time still keeps the dialog up.
        EXPECT_EQ(dialog.windowModality(), app ? Qt::ApplicationModal : Qt::NonModal) << app;
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }, kLoadTimeoutMs));
    }
}

TEST(LoadWaitDlg, textShowsInTheTextColour)
{
    LoadWaitDlg dialog;
    LoadWaitDlg::Options text;
    text.txt = QStringLiteral("Loading");
    text.color = QColor(10, 20, 30);
    // No function is set, so the dialog stays hidden, but show still passes the text, colour and
    // size on to the widgets, where they can be read.
    dialog.show(text);
    const auto *label = dialog.findChild<QLabel *>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Loading"));
    EXPECT_EQ(label->styleSheet(), QStringLiteral("color:rgb(10,20,30)"));
    EXPECT_EQ(dialog.size(), QSize(LoadWaitDlg::kWidth, LoadWaitDlg::kHeight));
}

TEST(LoadWaitDlg, setTextFromAWorkerReachesTheLabel)
{
    LoadWaitDlg dialog;
    LoadWaitDlg::Options worker = options(
        [&] {
            // Called on the worker thread, while the label belongs to the GUI thread. The label is
            // read only after the callback, by which time the new text must have arrived.
            dialog.setText(QStringLiteral("Half way"));
            return true;
        },
        0.0);
    bool done = false;
    worker.call = [&](bool) { done = true; };
    dialog.show(worker);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kLoadTimeoutMs));
    EXPECT_EQ(dialog.findChild<QLabel *>()->text(), QStringLiteral("Half way"));
}

TEST(LoadWaitDlg, pictureEnlargesTheDialogWithRoomForTheDots)
{
    QPixmap picture(300, 100);
    picture.fill(Qt::red);
    LoadWaitDlg dialog;
    LoadWaitDlg::Options withPicture;
    withPicture.icon = picture;
    dialog.show(withPicture);
    EXPECT_GE(dialog.width(), 300);
    // The picture is 100 pixels high, so 120 leaves at least 20 for the dots.
    EXPECT_GE(dialog.height(), 120);
    EXPECT_FALSE(dialog.findChild<QLabel *>()->pixmap(Qt::ReturnByValue).isNull());
}

TEST(MetroCircleProgress, dotsLoopForeverAndFollowEachOther)
{
    MetroCircleProgress progress;
    progress.show();
    EXPECT_EQ(progress.sizeHint(), QSize(100, 10));
    EXPECT_EQ(MetroCircleProgress::kLoopMs, 1840);
    for (int i = 0; i < MetroCircleProgress::kDotCount; ++i) {
        const QAbstractAnimation *animation = progress.animation(i);
        EXPECT_EQ(animation->loopCount(), -1);
        // Every dot has the same loop length, so the delays between them do not drift from one
        // loop to the next.
        EXPECT_EQ(animation->duration(), MetroCircleProgress::kLoopMs);
        EXPECT_EQ(animation->state(), QAbstractAnimation::Running);
    }
    // Half way through the first dot's crossing, the last dot (600 ms behind)
    // is 20 ms into its 120 ms fade-in.
    const int firstAtMiddle = MetroCircleProgress::kFadeMs + MetroCircleProgress::kCrossMs / 2;
    // No events are processed between setting the times and reading the dots, so the running
    // animations cannot move on in between.
    progress.animation(0)->setCurrentTime(firstAtMiddle);
    progress.animation(4)->setCurrentTime(firstAtMiddle);
    EXPECT_NEAR(progress.dot(0).x(), 50.0, 0.01);
    EXPECT_NEAR(progress.dot(0).opacity(), 1.0, 0.01);
    // Position and opacity grow in proportion during the fade-in: 20 of 120 ms gives x of about
    // 4.17 on the way to 25, and an opacity of about 0.17.
    EXPECT_NEAR(progress.dot(4).x(), 25.0 * 20 / 120, 0.01);
    EXPECT_NEAR(progress.dot(4).opacity(), 20.0 / 120, 0.01);
}

TEST(MetroCircleProgress, paintsEachDotAtItsPosition)
{
    MetroCircleProgress progress(nullptr, 4, Qt::red, Qt::white);
    progress.resize(200, 40);
    // Never shown: paused animations put the dots where they are told.
    for (int i = 0; i < MetroCircleProgress::kDotCount; ++i) {
        progress.animation(i)->start();
        progress.animation(i)->pause();
        progress.animation(i)->setCurrentTime(0);
    }
    // Only the first dot is moved to the middle; the others stay at time 0, away from the pixels
    // sampled below.
    progress.animation(0)->setCurrentTime(MetroCircleProgress::kFadeMs + MetroCircleProgress::kCrossMs / 2);

    // r = 4 (at least the radius), so the dot spans x 92..100 and y 18..26.
    const QImage image = progress.grab().toImage();
    // The centre of the dot is red. The next two points lie on the same row and the same column
    // but outside it, so they show the background.
    EXPECT_EQ(image.pixelColor(96, 22), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(110, 22), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(96, 5), QColor(Qt::white));
}

namespace {

// Counts the timer events the GUI thread delivers, whoever they are for.
class TimerEventCounter : public QObject
{
public:
    // A filter on the application object sees the events of every object in the GUI thread, so
    // timers outside the dialog are counted too.
    TimerEventCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~TimerEventCounter() override { QCoreApplication::instance()->removeEventFilter(this); }

    int count = 0;
    QStringList receivers;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Timer) {
            ++count;
            // Class names are collected only for the failure message, to show who still owns a
            // timer.
            receivers << QString::fromLatin1(watched->metaObject()->className());
        }
        // Returning false lets the event go on to its receiver, so counting does not change
        // behaviour.
        return false;
    }
};

struct IdleCase
{
    const char *name;
    LoadWaitDlg::LoadFunction fun;
};

class LoadWaitIdle : public testing::TestWithParam<IdleCase>
{
};

} // namespace

// Success, failure and an exception must all end with the animations stopped, since a hidden
// widget with running animations would keep waking the GUI thread.
TEST_P(LoadWaitIdle, noTimerFiresOnceTheDialogHasClosed)
{
    LoadWaitDlg dialog(nullptr, {});
    bool called = false;
    LoadWaitDlg::Options shown = options(GetParam().fun, 0.05);
    shown.call = [&](bool) { called = true; };
    dialog.show(shown);
    const auto *progress = dialog.findChild<MetroCircleProgress *>();
    ASSERT_NE(progress, nullptr);
    // Proves that the dots were moving, which gives the later check for Stopped its meaning.
    EXPECT_EQ(progress->animation(0)->state(), QAbstractAnimation::Running);
    ASSERT_TRUE(QTest::qWaitFor([&] { return called && !dialog.isVisible(); }, kLoadTimeoutMs));

    for (int i = 0; i < MetroCircleProgress::kDotCount; ++i)
        EXPECT_EQ(progress->animation(i)->state(), QAbstractAnimation::Stopped) << "dot " << i;
    // Qt stops its animation driver with a queued call: let that run first.
    QTest::qWait(50);
    // Created only after the wait above, so the last ticks before the queued stop are not counted.
    // An animation driver left running at its usual 16 ms or so would add about 18 events in the
    // next 300 ms.
    TimerEventCounter timers;
    QTest::qWait(300);
    EXPECT_EQ(timers.count, 0) << timers.receivers.join(QLatin1Char(' ')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoadWaitIdle,
    testing::Values(IdleCase{"loaded", [] { return true; }},
                    IdleCase{"failed", [] { return false; }},
                    IdleCase{"threw", []() -> bool { throw std::runtime_error("broken file"); }}),
    [](const auto &info) { return std::string(info.param.name); });
