/*
 * Checks two steps of UserGuidePrinter: expanding screenshot markers and variables in HTML, and
 * rewriting radical code points in a PDF's text mapping. The marker tests write small pictures
 * into a temporary folder and pass a folder to printerFor, then look at both the returned HTML and
 * the list of missing shots that the printer keeps. The radical tests use static functions and
 * need no printer.
 */
#include "user_guide_printer.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

UserGuidePrinter printerFor(const QString &shotDir)
{
    UserGuidePrinter::Options options;
    options.fontFamilies = QStringList{QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK SC")};
    options.screenshotDir = shotDir;
    options.vars.insert(QStringLiteral("VERSION"), QStringLiteral("V0.0.008"));
    return UserGuidePrinter(options);
}

class ScreenshotMarkerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp makes gtest skip the test body, so the tests can rely on
        // panel.png being there.
        ASSERT_TRUE(dir.isValid());
        QImage shot(40, 20, QImage::Format_RGB32);
        shot.fill(Qt::blue);
        ASSERT_TRUE(shot.save(dir.filePath(QStringLiteral("panel.png"))));
    }
    QTemporaryDir dir;
};

TEST_F(ScreenshotMarkerTest, PresentShotBecomesACaptionedPicture)
{
    UserGuidePrinter printer = printerFor(dir.path());
    const QString html =
        printer.expand(QStringLiteral("<p>a</p><!--SCREENSHOT file=\"panel.png\" caption=\"The panel\"--><p>b</p>"));
    EXPECT_TRUE(html.contains(QStringLiteral("<img src=")));
    // The width comes from the picture, which SetUp makes 40 pixels wide.
    EXPECT_TRUE(html.contains(QStringLiteral("panel.png\" width=\"40\"")));
    EXPECT_TRUE(html.contains(QStringLiteral("<i>The panel</i>")));
    EXPECT_FALSE(html.contains(QStringLiteral("SCREENSHOT")));
    EXPECT_TRUE(printer.missingShots().isEmpty());
}

TEST_F(ScreenshotMarkerTest, MissingOrOutsideShotIsLeftOutAndNamed)
{
    // The shots folder lies inside the temporary one, so the picture beside it
    // is outside the folder yet still the test's own.
    const QString shots = dir.filePath(QStringLiteral("shots"));
    ASSERT_TRUE(QDir().mkpath(shots));
    ASSERT_TRUE(QImage(8, 8, QImage::Format_RGB32).save(dir.filePath(QStringLiteral("outside.png"))));
    UserGuidePrinter printer = printerFor(shots);
    const QString html = printer.expand(QStringLiteral(
        "<!--SCREENSHOT file=\"later.png\" caption=\"x\"-->"
        "<!--SCREENSHOT file=\"../outside.png\" caption=\"y\"-->@VERSION@"));
    // Equality shows that both markers vanish without a trace, while @VERSION@ after them is still
    // replaced.
    EXPECT_EQ(html, QStringLiteral("V0.0.008"));
    // The shot outside the folder is reported by its bare file name, without the "../" of the
    // marker.
    EXPECT_EQ(printer.missingShots(), (QStringList{QStringLiteral("later.png"), QStringLiteral("outside.png")}));
}

TEST(RadicalNamesTest, NotoMapsKangxiRadicalsToTheirIdeographs)
{
    const UserGuidePrinter::CodeMap names = UserGuidePrinter::radicalNames(QStringLiteral("Noto Sans CJK SC"));
    // Stops here on an empty map, where the lookups below would only yield zeros.
    ASSERT_FALSE(names.isEmpty());
    EXPECT_EQ(names.value(0x2F64), 0x7528);  // ⽤ → 用
    EXPECT_EQ(names.value(0x2F3E), 0x6237);  // ⼾ → 户 in the simplified design
}

TEST(RadicalNamesTest, RewritesOnlyNamesInsideToUnicodeRanges)
{
    // The array gives one target for each source code 0001 to 0003. Two of the three are in the
    // map and 0041 is not, so the count is 2; the first line lies outside the block and must stay.
    QByteArray pdf("<2F64> stays\n"
                   "2 beginbfrange\n<0001> <0003> [<2F64> <0041> <2F3E>]\nendbfrange\n");
    // Taken beforehand because the buffer is edited in place. A PDF locates its objects by byte
    // offset, so the replacement has to keep the length.
    const int length = pdf.size();
    const UserGuidePrinter::CodeMap names{{0x2F64, 0x7528}, {0x2F3E, 0x6237}};
    EXPECT_EQ(UserGuidePrinter::fixRadicalNames(pdf, names), 2);
    EXPECT_EQ(pdf.size(), length);
    EXPECT_TRUE(pdf.startsWith("<2F64> stays"));
    EXPECT_TRUE(pdf.contains("[<7528> <0041> <6237>]"));
}

}  // namespace
