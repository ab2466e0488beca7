/*
 * Checks a log view on three sides: the styled text it shows, the time marks it keeps and the log
 * file it writes. Lines go in through the display calls and are read back from the view and from
 * the file, which must agree even after the view has dropped old lines. File tests set the folder,
 * enable output and start the view before showing anything; stopping it writes out a line still
 * unfinished. The last tests cover scrolling and lines sent from a worker thread.
 */
#include "log_text_edit.h"
#include "widget_test_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

namespace {

// Positions come from the plain text; they fit the document too, because a line break counts as
// one character in both.
QTextCharFormat formatAt(LogTextEdit &view, int position)
{
    QTextCursor cursor(view.document());
    cursor.setPosition(position + 1); // the format of the character before the cursor
    return cursor.charFormat();
}

QString readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty text, so a comparison with non-empty text also
    // proves that the file exists. Text mode turns Windows line ends into the plain newlines the
    // tests expect.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QString::fromUtf8(file.readAll());
}

TEST(LogView, LineShowsArrowAndStyledPieces)
{
    LogTextEdit view;
    const QColor grey(100, 100, 100);
    const QColor orange(255, 100, 0);
    LogDisplayStyle style;
    // Two colours and two weights for three pieces: the third, " MHz", has no entry and must come
    // out black and normal.
    style.fg_colors = {grey, orange};
    style.bolds = {false, true};
    style.tab_n = 1;
    style.e_lf_n = 1;
    view.setDisplay({QStringLiteral("Frequency: "), QStringLiteral("2402"), QStringLiteral(" MHz")},
                    style);
    const QString plain = view.toPlainText();
    ASSERT_EQ(plain, QStringLiteral(">>> Frequency: 2402 MHz\n"));
    EXPECT_EQ(formatAt(view, 0).foreground().color(), QColor(0, 0, 255));
    EXPECT_EQ(formatAt(view, plain.indexOf(QStringLiteral("Freq"))).foreground().color(), grey);
    const QTextCharFormat value = formatAt(view, plain.indexOf(QStringLiteral("2402")));
    EXPECT_EQ(value.foreground().color(), orange);
    EXPECT_EQ(value.fontWeight(), QFont::Bold);
    const QTextCharFormat unit = formatAt(view, plain.indexOf(QStringLiteral("MHz")));
    EXPECT_EQ(unit.foreground().color(), QColor(0, 0, 0));
    EXPECT_EQ(unit.fontWeight(), QFont::Normal);
    EXPECT_TRUE(view.isViewText());
}

TEST(LogView, LongerArrowHasEqualsSigns)
{
    LogTextEdit view;
    LogDisplayStyle style;
    // One level gives ">>> " and each further one puts an equals sign in front, so 3 gives two of
    // them.
    style.tab_n = 3;
    view.setDisplay({QStringLiteral("x")}, style);
    EXPECT_EQ(view.toPlainText(), QStringLiteral("==>>> x"));
}

TEST(LogView, EndFlagsAppendUsedAndTotalTimes)
{
    LogTextEdit view;
    LogDisplayStyle style;
    style.end = LogTextEdit::END_USED_TIME | LogTextEdit::END_TOTAL_TIME;
    style.e_lf_n = 1;
    // Sets both marks to now, so the two times count from here.
    view.resetTime(true, true);
    view.setDisplay({QStringLiteral("step")}, style);
    // The times follow the text in brackets, used time first. Two line ends are expected although
    // e_lf_n is 1.
    const QRegularExpression form(QStringLiteral(R"(^step \((\d+(\.\d+)?)s, (\d+(\.\d+)?)s\)\n\n$)"));
    EXPECT_TRUE(form.match(view.toPlainText()).hasMatch()) << view.toPlainText().toStdString();
}

TEST(LogView, SectionStartShowsNoTimeAndMovesTheMarks)
{
    LogTextEdit view;
    // A mark this far in the past makes the reset visible: any current time is greater than 1.0.
    view.setLastTime(1.0);
    LogDisplayStyle start;
    start.end = LogTextEdit::END_USED_TIME_RESET | LogTextEdit::END_TOTAL_TIME_RESET;
    view.setDisplay({QStringLiteral("begin\n")}, start);
    EXPECT_EQ(view.toPlainText(), QStringLiteral("begin\n"));
    EXPECT_GT(view.getLastTime(), 1.0);
}

TEST(LogView, BothTimesAfterASectionStartAreEqual)
{
    LogTextEdit view;
    LogDisplayStyle start;
    start.end = 12;
    view.setDisplay({QStringLiteral("begin\n")}, start);
    LogDisplayStyle close;
    close.end = 3;
    view.setDisplay({QStringLiteral("a")}, close);
    const auto m = QRegularExpression(QStringLiteral(R"(a \(([\d.]+)s, ([\d.]+)s\))"))
                       .match(view.toPlainText());
    ASSERT_TRUE(m.hasMatch());
    // Both times count from the same section start, so their printed digits must match; they are
    // compared as text, not as numbers.
    EXPECT_EQ(m.captured(1), m.captured(2));
}

TEST(LogView, NoEndFlagsLeaveTheMarksAlone)
{
    LogTextEdit view;
    view.setLastTime(123.0);
    view.setDisplay({QStringLiteral("x")});
    EXPECT_EQ(view.getLastTime(), 123.0);
}

// The first line meets an empty view and gets no break. The b follows an unfinished a and gets
// one; the c follows a finished line and gets none.
TEST(LogView, NewLineFlagStartsALineOnlyWhenNeeded)
{
    LogTextEdit view;
    LogDisplayStyle style;
    style.h_lf = true;
    view.setDisplay({QStringLiteral("a")}, style);
    view.setDisplay({QStringLiteral("b\n")}, style);
    view.setDisplay({QStringLiteral("c")}, style);
    EXPECT_EQ(view.toPlainText(), QStringLiteral("a\nb\nc"));
}

TEST(LogView, ReplacingTheLastLineKeepsTheOnesBefore)
{
    LogTextEdit view;
    view.setTextEdit(QStringLiteral("first\n"));
    view.setTextEdit(QStringLiteral("progress 10%"));
    // Only the text after the last line break is replaced, so "first" stays. The next call does
    // the same with pieces, which are joined.
    view.setReplaseEnd(QStringLiteral("progress 20%"));
    EXPECT_EQ(view.toPlainText(), QStringLiteral("first\nprogress 20%"));
    view.setEndReplaceDisplay({QStringLiteral("progress "), QStringLiteral("30%")});
    EXPECT_EQ(view.toPlainText(), QStringLiteral("first\nprogress 30%"));
}

TEST(LogView, ClearEmptiesTheViewAndTheCount)
{
    LogTextEdit view;
    view.setTextEdit(QStringLiteral("abc"));
    view.setClear();
    EXPECT_EQ(view.toPlainText(), QString());
    EXPECT_FALSE(view.isViewText());
}

class LogFileTest : public testing::Test
{
protected:
    // Declared before the view and so destroyed after it: the folder is still there while the view
    // shuts down.
    QTemporaryDir tmp;
    LogTextEdit view;

    QString logDir() const { return tmp.filePath(QStringLiteral("logs/ota")); }

    // The order matters to the tests: folder and output are set before the start, so the first
    // line shown already reaches the file.
    void startWithFile(const QString &fmt = QString())
    {
        ASSERT_TRUE(view.setOutputFileDir(logDir(), QStringLiteral("ota_log"), fmt));
        ASSERT_TRUE(view.setOutputFileEnable(true));
        view.startView();
    }
};

TEST_F(LogFileTest, FullViewDropsWholeLinesIntoTheFile)
{
    startWithFile();
    const QString line = QString(99, QLatin1Char('x')) + QLatin1Char('\n'); // 100 characters
    QString all;
    for (int i = 0; i < 41; ++i) {
        view.setDisplay({line});
        all += line;
    }
    // 4100 characters shown: the next line first trims.
    EXPECT_EQ(view.toPlainText().size(), 4100);
    view.setDisplay({QStringLiteral("last\n")});
    all += QStringLiteral("last\n");
    const QString shown = view.toPlainText();
    // Whole lines are dropped, so up to one line of 100 characters may remain beyond 2731; the 5
    // are the newly added "last" and its line end.
    EXPECT_LE(shown.size(), 2731 + 100 + 5);
    // A complete first line proves that the cut fell on a line boundary.
    EXPECT_TRUE(shown.startsWith(line));
    // Every line is in the file from the moment it is shown, trimmed or not.
    EXPECT_EQ(readFile(view.getOutputFilePath()), all);
    EXPECT_EQ(view.getCharCount(), shown.size());
    view.stopView();
    // Stopping must not write the lines again, since they are in the file already.
    EXPECT_EQ(readFile(view.getOutputFilePath()), all);
    EXPECT_TRUE(QFileInfo(view.getOutputFilePath())
                    .fileName()
                    .contains(QRegularExpression(QStringLiteral(R"(^ota_log_\d{4}_\d\d_\d\d_\d{6}\.txt$)"))));
}

TEST_F(LogFileTest, ExtensionChangesOnlyForAUsableOne)
{
    // A lone dot names no extension, so the default stays; the second start, on the same view,
    // does change it.
    startWithFile(QStringLiteral("."));
    EXPECT_TRUE(view.getOutputFilePath().endsWith(QStringLiteral(".txt")));
    startWithFile(QStringLiteral(".log"));
    EXPECT_TRUE(view.getOutputFilePath().endsWith(QStringLiteral(".log")));
}

TEST_F(LogFileTest, StopWithoutFileOutputWritesNothing)
{
    ASSERT_TRUE(view.setOutputFileDir(logDir(), QStringLiteral("ota_log")));
    view.startView();
    view.setDisplay({QStringLiteral("line\n")});
    view.stopView();
    // A folder that was never created also gives an empty list, so this holds either way.
    EXPECT_TRUE(QDir(logDir()).entryList(QDir::Files).isEmpty());
}

TEST_F(LogFileTest, SmallBufferSizeSelectsTheLargeLimit)
{
    startWithFile();
    ASSERT_TRUE(view.setBufferSize(1000));
    for (int i = 0; i < 60; ++i)
        view.setDisplay({QString(99, QLatin1Char('y')) + QLatin1Char('\n')});
    // All 60 lines of 100 characters stay, so neither the 1000 passed in nor the usual limit,
    // which trims after 4100, is in force.
    EXPECT_EQ(view.toPlainText().size(), 6000);
}

TEST_F(LogFileTest, ClearWithOutputWritesTheShownText)
{
    startWithFile();
    view.setDisplay({QStringLiteral("kept\n")});
    view.setClear(true);
    // The line went to the file when it was shown, so clearing with output must not add it a
    // second time.
    EXPECT_EQ(readFile(view.getOutputFilePath()), QStringLiteral("kept\n"));
}

// How lines reach the view; the file holds each finished line as soon as it
// is shown, and after the stop exactly what the view showed over the run.
struct WriteThroughCase
{
    const char *name;
    std::function<void(LogTextEdit &)> show;
    QString before_stop; // the file while the view still runs
    QString after_stop;
};

class LogWriteThroughTest : public LogFileTest, public testing::WithParamInterface<WriteThroughCase>
{
};

TEST_P(LogWriteThroughTest, FileHoldsEveryFinishedLineBeforeTheStop)
{
    startWithFile();
    GetParam().show(view);
    EXPECT_EQ(readFile(view.getOutputFilePath()), GetParam().before_stop);
    view.stopView();
    EXPECT_EQ(readFile(view.getOutputFilePath()), GetParam().after_stop);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogWriteThroughTest,
    testing::Values(
        WriteThroughCase{"whole_lines",
                         [](LogTextEdit &v) {
                             LogDisplayStyle arrow;
                             arrow.tab_n = 1;
                             arrow.e_lf_n = 1;
                             v.setDisplay({QStringLiteral("one")}, arrow);
                             v.setDisplay({QStringLiteral("two\n")});
                         },
                         QStringLiteral(">>> one\ntwo\n"), QStringLiteral(">>> one\ntwo\n")},
        WriteThroughCase{"unfinished_line_waits_for_its_end",
                         [](LogTextEdit &v) {
                             v.setDisplay({QStringLiteral("done\n")});
                             // Without a line end this text stays out of the file until the stop,
                             // because a later call may still replace it.
                             v.setTextEdit(QStringLiteral("half"));
                         },
                         QStringLiteral("done\n"), QStringLiteral("done\nhalf")},
        WriteThroughCase{"replaced_last_line_is_written_as_replaced",
                         [](LogTextEdit &v) {
                             v.setDisplay({QStringLiteral("done\n")});
                             // The 10% never reaches the file: it is replaced before the line end
                             // arrives, and the line is written once, as 100%.
                             v.setTextEdit(QStringLiteral("10%"));
                             v.setReplaseEnd(QStringLiteral("100%"));
                             v.setTextEdit(QStringLiteral("\n"));
                         },
                         QStringLiteral("done\n100%\n"), QStringLiteral("done\n100%\n")},
        WriteThroughCase{"clear_keeps_what_was_shown",
                         [](LogTextEdit &v) {
                             v.setDisplay({QStringLiteral("kept\n")});
                             v.setTextEdit(QStringLiteral("tail"));
                             // Clearing empties the view but not the pending "tail", which has no
                             // line end yet; the next text completes that line, hence "tailafter"
                             // in the file.
                             v.setClear(false);
                             v.setDisplay({QStringLiteral("after\n")});
                         },
                         QStringLiteral("kept\ntailafter\n"), QStringLiteral("kept\ntailafter\n")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LogFileTest, AFailedWriteIsReportedOncePerFile)
{
    startWithFile();
    QSignalSpy failed(&view, &LogTextEdit::fileWriteFailed);
    // Not even root can create a file below a plain file.
    ASSERT_TRUE(QDir(logDir()).removeRecursively());
    // A plain file takes the path of the removed folder, so the next write cannot open or create
    // the log file there.
    QFile blocker(logDir());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    view.setDisplay({QStringLiteral("first\n")});
    view.setDisplay({QStringLiteral("second\n")});
    view.stopView();
    // Two lines and the stop all meet the same broken path, yet the signal comes once, with the
    // path and an error text.
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(), view.getOutputFilePath());
    EXPECT_FALSE(failed.at(0).at(1).toString().isEmpty());
    // The text stays shown, and the next log file may report again.
    EXPECT_EQ(view.toPlainText(), QStringLiteral("first\nsecond\n"));
    // A new start begins a new log file, which may report once more, so the count rises to 2.
    view.startView();
    view.setDisplay({QStringLiteral("third\n")});
    EXPECT_EQ(failed.count(), 2);
}

TEST(LogView, RootAloneIsNoLogFolder)
{
    LogTextEdit view;
    EXPECT_FALSE(view.setOutputFileDir(QStringLiteral("/")));
}

// Following keeps the newest line in sight; the document margin may leave the
// bar a few pixels short of its maximum.
bool nearBottom(const QScrollBar *bar)
{
    return bar->value() >= bar->maximum() - 8;
}

TEST(LogView, ViewFollowsNewTextUntilTheOperatorLooksElsewhere)
{
    LogTextEdit view;
    // The view is kept small and shown so that 50 lines overflow it and the scroll bar gets a
    // range.
    view.resize(200, 80);
    view.show();
    for (int i = 0; i < 50; ++i)
        view.setDisplay({QStringLiteral("line %1\n").arg(i)});
    QScrollBar *bar = view.verticalScrollBar();
    // Without a range, top and bottom would be the same place and the checks below would prove
    // nothing.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_TRUE(nearBottom(bar));

    QTextCursor start(view.document());
    view.setTextCursor(start); // the operator clicks into the text
    bar->setValue(0);
    view.setDisplay({QStringLiteral("more\n")});
    EXPECT_EQ(bar->value(), 0);
    // A second line is needed because the first could have moved the cursor or the bar and so
    // restarted the following.
    view.setDisplay({QStringLiteral("still more\n")});
    EXPECT_EQ(bar->value(), 0);

    // Only the bar moves here; the cursor is still at the start. New text must resume the
    // following from the bar alone and take the cursor to the end.
    bar->setValue(bar->maximum()); // back at the bottom
    view.setDisplay({QStringLiteral("again\n")});
    view.setDisplay({QStringLiteral("and again\n")});
    EXPECT_TRUE(nearBottom(bar));
    EXPECT_TRUE(view.textCursor().atEnd());
}

TEST(LogViewThreaded, WorkerLinesArriveInOrderAndTheFileGetsEverything)
{
    QTemporaryDir tmp;
    LogTextEdit view;
    ASSERT_TRUE(view.setOutputFileDir(tmp.filePath(QStringLiteral("log")), QStringLiteral("ota_log")));
    ASSERT_TRUE(view.setOutputFileEnable(true));
    view.startView();
    constexpr int kLines = 10000;
    const auto lineText = [](int i) { return QStringLiteral("line %1 of the upgrade").arg(i); };
    QString all;
    for (int i = 0; i < kLines; ++i)
        all += lineText(i) + QLatin1Char('\n');

    std::thread worker([&] {
        LogDisplayStyle style;
        style.e_lf_n = 1;
        for (int i = 0; i < kLines; ++i)
            view.setDisplay({lineText(i)}, style);
    });
    // The GUI thread keeps running while the worker logs. Under Wine on a
    // loaded machine the view takes well over a minute for all of them.
    const bool arrived = waitFor(
        [&] { return view.toPlainText().endsWith(lineText(kLines - 1) + QLatin1Char('\n')); }, 240000);
    // The join comes before the fatal check: that check returns from the test on failure, and
    // destroying a thread not yet joined ends the whole program.
    worker.join();
    ASSERT_TRUE(arrived);
    // Handles what is still queued, so that text and count are compared in a settled state.
    QCoreApplication::processEvents();

    const QString shown = view.toPlainText();
    EXPECT_LT(shown.size(), 4096 + 40);
    // Being the exact tail of everything sent proves that no line in view is lost, doubled or out
    // of order.
    EXPECT_TRUE(all.endsWith(shown));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("line ")));
    EXPECT_EQ(view.getCharCount(), shown.size());
    view.stopView();
    // The view kept only the tail, but the file must hold all 10000 lines, including those trimmed
    // while the worker was logging.
    EXPECT_EQ(readFile(view.getOutputFilePath()), all);
}

} // namespace
