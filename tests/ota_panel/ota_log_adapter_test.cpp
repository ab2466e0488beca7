/*
 * Checks that a log line given to the adapter arrives in the text view with its text and
 * formatting intact, both from the GUI thread and from a worker thread. The line has two pieces
 * with opposite attributes, so a value applied to the wrong piece shows up. The test first waits
 * for the full text and then reads the format of one character in each piece; a clearing line
 * follows.
 */
#include "log_text_edit.h"
#include "ota_log_adapter.h"

#include <QCoreApplication>
#include <QTest>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

QTextCharFormat formatAt(LogTextEdit &view, int position)
{
    QTextCursor cursor(view.document());
    cursor.setPosition(position + 1); // the format of the character before the cursor
    return cursor.charFormat();
}

// A device controller's log line with every attribute set differently for
// its two pieces.
OtaLogLine deviceIdLine()
{
    OtaLogLine line;
    line.texts = QStringList{QStringLiteral("Device ID: "), QStringLiteral("5")};
    line.sizes = {9, 16};
    line.fg_colors = {LogColor{100, 100, 100}, LogColor{0, 200, 0}};
    // The first piece has no background, which the test expects to see as an empty brush, not as a
    // colour.
    line.pg_colors = {std::nullopt, LogColor{255, 255, 0}};
    line.bolds = {false, true};
    line.udlines = {true, false};
    line.italics = {false, true};
    line.tab_n = 1;
    line.e_lf_n = 1;
    return line;
}

struct AdapterCase
{
    const char *name;
    bool from_worker; // the controller writes from its operation thread
};

class OtaLogAdapterTest : public testing::TestWithParam<AdapterCase>
{
};

TEST_P(OtaLogAdapterTest, HandsEveryAttributeOfALineToTheView)
{
    LogTextEdit view;
    OtaLogAdapter adapter;
    adapter.setView(&view);
    if (GetParam().from_worker)
        std::thread([&] { adapter.setDisplay(deviceIdLine()); }).join();
    else
        adapter.setDisplay(deviceIdLine());
    // The ">>> " in front is not part of the line's texts. The wait runs the event loop, so a line
    // sent from the worker can be delivered.
    const QString expected = QStringLiteral(">>> Device ID: 5\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.toPlainText() == expected; }, 5000))
        << view.toPlainText().toStdString();

    // Positions are looked up in the expected text, which holds because the view was just found
    // equal to it.
    const QTextCharFormat label = formatAt(view, expected.indexOf(QStringLiteral("Device")));
    EXPECT_EQ(label.foreground().color(), QColor(100, 100, 100));
    EXPECT_EQ(label.background().style(), Qt::NoBrush);
    EXPECT_EQ(label.fontPointSize(), 9);
    EXPECT_EQ(label.fontWeight(), QFont::Normal);
    EXPECT_TRUE(label.fontUnderline());
    EXPECT_FALSE(label.fontItalic());

    const QTextCharFormat value = formatAt(view, expected.indexOf(QLatin1Char('5')));
    EXPECT_EQ(value.foreground().color(), QColor(0, 200, 0));
    EXPECT_EQ(value.background().color(), QColor(255, 255, 0));
    EXPECT_EQ(value.fontPointSize(), 16);
    EXPECT_EQ(value.fontWeight(), QFont::Bold);
    EXPECT_FALSE(value.fontUnderline());
    EXPECT_TRUE(value.fontItalic());

    // A clearing line replaces what the view showed; the time marks reach it too.
    OtaLogLine next;
    next.texts = QStringList{QStringLiteral("Stop Scan")};
    next.clear = true;
    next.end = OtaLogLine::END_USED_TIME;
    const auto send = [&] {
        adapter.resetTime(true, true);
        adapter.setDisplay(next);
    };
    if (GetParam().from_worker)
        std::thread(send).join();
    else
        send();
    // Only the start is compared, because the time after the bracket differs from run to run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.toPlainText().startsWith(QStringLiteral("Stop Scan (")); },
                                5000))
        << view.toPlainText().toStdString();
    EXPECT_FALSE(view.toPlainText().contains(QStringLiteral("Device ID")));
}

// The case names become part of the test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, OtaLogAdapterTest,
                         testing::Values(AdapterCase{"gui_thread", false}, AdapterCase{"worker_thread", true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
