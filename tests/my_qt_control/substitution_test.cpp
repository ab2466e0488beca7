/*
 * Checks that the project's controls can stand in for plain Qt widgets already sitting in a
 * layout, and that the check box separates clicks from changes made by the program. The
 * substitution tests build a form, put a plain widget into its layout, hand widget and layout to
 * the new control's constructor, and then compare place, look and state. The check box tests
 * record callback calls in local variables, so each test stands on its own. Several steps depend
 * on the GUI thread handling events, which the tests trigger themselves because no event loop is
 * running.
 */
#include "log_text_edit.h"
#include "mcheck_box.h"
#include "my_qcombo_box.h"
#include "my_qline_edit.h"
#include "widget_test_support.h"

#include <QFontMetrics>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTextEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Needs a font sized in points, because pointSizeF gives -1 for one sized in pixels. 12 points
// give ceil(12 * 1.25) = 15 pixels, and 10 points give ceil(12.5) = 13. If the font at that pixel
// size is taller than the original, the point number itself becomes the pixel size, so 12 or 10.
// The metrics depend on the screen and the installed fonts, which is why the tests compute the
// size instead of writing it down.
int expectedPixelSize(const QFont &font)
{
    const qreal points = font.pointSizeF();
    const int up = int(std::ceil(points * 1.25));
    QFont scaled = font;
    scaled.setPixelSize(up);
    return QFontMetrics(scaled).height() > QFontMetrics(font).height() ? int(points) : up;
}

TEST(Substitution, CheckBoxTakesOverLookStateAndPlace)
{
    QWidget form;
    auto *layout = new QVBoxLayout(&form);
    auto *before = new QLabel(QStringLiteral("before"));
    auto *plainPtr = new QCheckBox(QStringLiteral("Log to file"));
    // Turns null when the check box is destroyed, so the last line of the test can ask about the
    // widget without touching freed memory.
    QPointer<QCheckBox> plain(plainPtr);
    layout->addWidget(before);
    layout->addWidget(plainPtr);
    plain->setObjectName(QStringLiteral("logCkBox"));
    plain->setChecked(true);
    plain->setMinimumSize(40, 12);
    plain->setMaximumSize(400, 30);
    plain->setStyleSheet(QStringLiteral("color: red;"));
    QFont font(QStringLiteral("Courier"), 13);
    plain->setFont(font);

    // The look and state are set before this line, since the constructor reads them from the plain
    // box while taking its place.
    auto *box = new MCheckBox(&form, plainPtr, layout);

    // Index 1 is the slot behind the label, so the new box was put in the old position and not
    // appended after a removal.
    EXPECT_EQ(layout->indexOf(box), 1);
    EXPECT_EQ(layout->indexOf(plainPtr), -1);
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(box->text(), QStringLiteral("Log to file"));
    EXPECT_EQ(box->objectName(), QStringLiteral("logCkBox"));
    EXPECT_EQ(box->minimumSize(), QSize(40, 12));
    EXPECT_EQ(box->maximumSize(), QSize(400, 30));
    EXPECT_EQ(box->styleSheet(), QStringLiteral("color: red;"));
    EXPECT_EQ(box->font().toString(), font.toString());
    // A deferred delete waits for an event loop, and none runs here. Sending these events by hand
    // lets the next check tell a destroyed widget from one merely taken out of the layout.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(plain.isNull());
}

// The plain box carries "old" and the options carry "new"; the explicit option must survive the
// copying of the old widget's properties.
TEST(Substitution, TextOptionWinsOverTheCarriedText)
{
    QWidget form;
    auto *layout = new QVBoxLayout(&form);
    auto *plain = new QCheckBox(QStringLiteral("old"));
    layout->addWidget(plain);
    MCheckBox::Options options;
    options.text = QStringLiteral("new");
    auto *box = new MCheckBox(&form, plain, layout, options);
    EXPECT_EQ(box->text(), QStringLiteral("new"));
}

// The plain edit covers row 1, columns 0 and 1. Its replacement takes a single cell, so column 1
// of that row ends up empty instead of keeping the span.
TEST(Substitution, WidgetSpanningTwoGridCellsIsReplacedInItsTopLeftCellOnly)
{
    QWidget form;
    auto *grid = new QGridLayout(&form);
    grid->addWidget(new QLabel(QStringLiteral("a")), 0, 0);
    auto *plain = new QLineEdit(QStringLiteral("71 76"));
    grid->addWidget(plain, 1, 0, 1, 2);
    auto *edit = new MyQLineEdit(&form, plain, grid);
    EXPECT_EQ(grid->itemAtPosition(1, 0)->widget(), edit);
    EXPECT_EQ(grid->itemAtPosition(1, 1), nullptr);
    EXPECT_EQ(edit->text(), QStringLiteral("71 76"));
}

// The meta object asks for a QCheckBox while the widget in the layout is a QLineEdit. The line
// edit must keep index 0, and the box gets the default font as if it had been created fresh.
TEST(Substitution, WrongKindOfWidgetTakesTheCreatePath)
{
    QWidget form;
    auto *layout = new QVBoxLayout(&form);
    auto *plain = new QLineEdit;
    layout->addWidget(plain);
    // Declared after the form, so it is destroyed first and leaves the form's child list before
    // the form deletes its children.
    QCheckBox box(&form);
    EXPECT_TRUE(MFunction::setControlInit(QCheckBox::staticMetaObject, plain, &box, layout));
    EXPECT_EQ(layout->indexOf(plain), 0);
    EXPECT_EQ(box.font().family(), QStringLiteral("Times New Roman"));
}

TEST(Substitution, NewComboBoxGetsTheDefaultFontInPixels)
{
    MyQComboBox box;
    EXPECT_EQ(box.font().family(), QStringLiteral("Times New Roman"));
    // The default is 10 points, which gives 13 pixels, or 10 where the 13 pixel font would be
    // taller.
    EXPECT_EQ(box.font().pixelSize(), expectedPixelSize(QFont(QStringLiteral("Times New Roman"), 10)));
    EXPECT_EQ(box.sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
}

TEST(Substitution, ReplacedComboBoxScalesItsPointSize)
{
    QWidget form;
    auto *layout = new QVBoxLayout(&form);
    auto *plain = new QComboBox;
    const QFont font(QStringLiteral("Arial"), 12);
    plain->setFont(font);
    plain->setMinimumContentsLength(7);
    layout->addWidget(plain);
    auto *box = new MyQComboBox(&form, plain, layout);
    EXPECT_EQ(box->font().pixelSize(), expectedPixelSize(font));
    EXPECT_EQ(box->minimumContentsLength(), 7);
}

// Unlike the combo box, the text edit does not convert points to pixels, so the whole font
// description must match. Read-only comes from the new control, as a plain QTextEdit starts out
// editable.
TEST(Substitution, TextEditKeepsItsFontExactly)
{
    QWidget form;
    auto *layout = new QVBoxLayout(&form);
    auto *plain = new QTextEdit;
    const QFont font(QStringLiteral("Arial"), 12);
    plain->setFont(font);
    plain->setLineWrapMode(QTextEdit::NoWrap);
    layout->addWidget(plain);
    auto *log = new LogTextEdit(&form, plain, layout);
    EXPECT_EQ(log->font().toString(), font.toString());
    EXPECT_EQ(log->lineWrapMode(), QTextEdit::NoWrap);
    EXPECT_TRUE(log->isReadOnly());
}

TEST(CheckBox, ClicksReachTheCallbackOnlyAfterTheFirstSetCheck)
{
    MCheckBox box;
    std::vector<bool> clicks;
    box.setCheckCallback([&](bool checked) { clicks.push_back(checked); });
    box.click(); // the operator clicks the box
    EXPECT_TRUE(clicks.empty());
    // Besides enabling the callback, this unchecks the box that the first click checked, so the
    // next click reports true.
    box.setCheck(false);
    EXPECT_TRUE(clicks.empty());
    box.click(); // the operator clicks the box
    EXPECT_EQ(clicks, std::vector<bool>{true});
    box.setCheck(false);
    box.setCheck(true);
    EXPECT_EQ(clicks.size(), 1u);
}

TEST(CheckBox, SetCheckFromAWorkerChangesTheBoxOnTheGuiThreadSilently)
{
    MCheckBox box;
    std::vector<bool> clicks;
    box.setCheckedCallBack([&](bool checked) { clicks.push_back(checked); });
    std::thread worker([&box] { box.setCheck(true); });
    // The GUI thread is blocked in join here, so setCheck must return without waiting for that
    // thread. The change shows up once waitFor processes events.
    worker.join();
    EXPECT_TRUE(waitFor([&box] { return box.isChecked(); }));
    EXPECT_TRUE(clicks.empty());
}

TEST(CheckBox, ThrowingCallbackLeavesTheBoxWorking)
{
    MCheckBox::Options options;
    int calls = 0;
    options.callback = [&](bool) {
        ++calls;
        throw std::runtime_error("owner failed");
    };
    MCheckBox box(nullptr, nullptr, nullptr, options);
    // Without a first setCheck the clicks would not reach the callback. The two clicks then check
    // and uncheck the box, and both must get through although the callback throws each time.
    box.setCheck(false);
    box.click(); // the operator clicks the box
    box.click(); // the operator clicks the box
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(box.isChecked());
}

} // namespace
