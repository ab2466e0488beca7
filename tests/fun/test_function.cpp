/*
 * Checks the helpers of Function, from number text and file names to folders, HTML and icons, and
 * then the text that caughtExceptionText gives for a thrown object. Tests that touch the disk
 * build what they need in a QTemporaryDir of their own, so they share no files and can run in any
 * order. Two of them also change the working directory of the whole process and put it back at the
 * end. Table-driven cases go through gtest parameters, or through a plain loop for the exceptions.
 */
#include "caught_exception.h"
#include "function.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

struct FloatCase
{
    double value;
    int decimals;
    const char *text;
};

class FloatText : public testing::TestWithParam<FloatCase>
{
};

// Expected texts follow the binary value, not the decimal literal: 2.675 is stored slightly below
// itself and gives 2.67, while 0.125 is an exact tie and goes to the even digit, 0.12. Zeros are
// dropped only after the point, so 100 with 0 decimals stays "100". The sign survives rounding to
// nothing, hence "-0".
TEST_P(FloatText, RoundsTheStoredValueAndDropsTrailingZeros)
{
    EXPECT_EQ(Function::getFloatText(GetParam().value, GetParam().decimals), QString::fromLatin1(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Table, FloatText,
                         testing::Values(FloatCase{1.5, 3, "1.5"}, FloatCase{2.0, 3, "2"},
                                         FloatCase{0.25, 8, "0.25"}, FloatCase{100, 0, "100"},
                                         FloatCase{2.675, 2, "2.67"}, FloatCase{0.125, 2, "0.12"},
                                         FloatCase{-0.0001, 3, "-0"}, FloatCase{10.0, 2, "10"},
                                         FloatCase{10.0, 0, "10"}, FloatCase{1000.0, 3, "1000"}));

TEST(Function, FloatTextOfAHugeValueKeepsEveryIntegerDigit)
{
    // 1e300 has 301 integer digits. Those after the first seventeen or so come from the exact
    // value of the nearest double, which is why the expected prefix is not a 1 followed by zeros.
    const QString text = Function::getFloatText(1e300, 3);
    EXPECT_EQ(text.size(), 301);
    EXPECT_TRUE(text.startsWith(QStringLiteral("1000000000000000052504760255204420248704468581108")));
    EXPECT_FALSE(text.contains(QLatin1Char('.')));
}

TEST(Function, RunModeFollowsTheProgramFileAndItsMarkers)
{
    QTemporaryDir dir;
    // The program file itself is never created, so the answer has to come from the path and from
    // what lies beside it. The upper-case suffix shows that the extension is matched without
    // regard to case.
    const QString exe = dir.filePath(QStringLiteral("tool.EXE"));
    EXPECT_EQ(Function::checkSelfMode(dir.filePath(QStringLiteral("tool"))), Function::DevelopmentRun);
    EXPECT_EQ(Function::checkSelfMode(dir.filePath(QStringLiteral("tool.py"))), Function::DevelopmentRun);
    EXPECT_EQ(Function::checkSelfMode(exe), Function::SingleExecutable);

    // QFile does not create missing folders, so _internal has to exist before the marker file is
    // opened. The same exe path then changes from SingleExecutable to FolderPackage.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("_internal")));
    QFile(dir.filePath(QStringLiteral("_internal/base_library.zip"))).open(QIODevice::WriteOnly);
    EXPECT_EQ(Function::checkSelfMode(exe), Function::FolderPackage);
}

// The open filter puts the patterns into one entry, separated by spaces; the save filter makes one
// entry per pattern, separated by ";;". An empty list falls back to *.* in both.
TEST(Function, DialogFiltersJoinThePatterns)
{
    EXPECT_EQ(Function::openFileFilter({}), QStringLiteral("File (*.*)"));
    EXPECT_EQ(Function::openFileFilter({QStringLiteral("*.json")}), QStringLiteral("File (*.json)"));
    EXPECT_EQ(Function::openFileFilter({QStringLiteral("*.bin"), QStringLiteral("*.json")}),
              QStringLiteral("File (*.bin *.json)"));
    EXPECT_EQ(Function::saveFileFilter({}), QStringLiteral("File (*.*)"));
    EXPECT_EQ(Function::saveFileFilter({QStringLiteral("*.bin"), QStringLiteral("*.json")}),
              QStringLiteral("File (*.bin);;File (*.json)"));
}

TEST(Function, FreeFileNameCountsUpFromOne)
{
    QTemporaryDir dir;
    const QString name = QStringLiteral("Vestrel 2.4G OTA.json");
    EXPECT_EQ(Function::getFileName(dir.path(), name), name);
    // The temporary QFile closes at the end of the statement and leaves an empty file behind. With
    // the plain name and _1 both taken, the next free number is 2, placed before the extension.
    QFile(dir.filePath(name)).open(QIODevice::WriteOnly);
    QFile(dir.filePath(QStringLiteral("Vestrel 2.4G OTA_1.json"))).open(QIODevice::WriteOnly);
    EXPECT_EQ(Function::getFileName(dir.path(), name), QStringLiteral("Vestrel 2.4G OTA_2.json"));
}

TEST(Function, CheckAndCreateDirCreatesAChainBelowAnExistingFolder)
{
    QTemporaryDir dir;
    const QString deep = dir.filePath(QStringLiteral("a/b"));
    EXPECT_TRUE(Function::checkAndCreateDir(deep));
    EXPECT_TRUE(QDir(deep).exists());
    // A second call on the finished chain must still succeed, so an existing folder counts as
    // success.
    EXPECT_TRUE(Function::checkAndCreateDir(deep));
    EXPECT_FALSE(Function::checkAndCreateDir(QString()));
}

struct DirCase
{
    // Becomes the suffix of the gtest name, so it may hold only letters, digits and underscores
    // and must be unique in the table.
    const char *name;
    const char *file;   // made as a plain file first, relative to the temporary folder; "" none
    const char *folder; // asked for, relative to the temporary folder
    bool result;
};

class CheckAndCreateDir : public testing::TestWithParam<DirCase>
{
};

TEST_P(CheckAndCreateDir, IsTrueOnlyWhenTheFolderExistsAfterwards)
{
    QTemporaryDir dir;
    const DirCase &c = GetParam();
    // Tests the first character: an empty string means that no file is made.
    if (*c.file) {
        QFile file(dir.filePath(QString::fromUtf8(c.file)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString folder = dir.filePath(QString::fromUtf8(c.folder));
    EXPECT_EQ(Function::checkAndCreateDir(folder), c.result);
    // Compares the disk with the same expected value, so a return value that disagrees with the
    // real state fails. For file_in_its_place the path exists but is no folder, and both checks
    // expect false.
    EXPECT_EQ(QFileInfo(folder).isDir(), c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckAndCreateDir,
    testing::Values(DirCase{"new_chain", "", "log/a/b", true},
                    DirCase{"existing_folder", "", ".", true},
                    DirCase{"file_in_its_place", "log", "log", false},
                    DirCase{"file_as_its_parent", "log", "log/2026", false},
                    DirCase{"file_as_a_grandparent", "log", "log/a/b", false}),
    [](const auto &info) { return std::string(info.param.name); });

// The working directory exists, yet a bare "log" is refused because no part of the path as given
// exists.
TEST(Function, CheckAndCreateDirRefusesARelativePathWithNoExistingPart)
{
    QTemporaryDir dir;
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    EXPECT_FALSE(Function::checkAndCreateDir(QStringLiteral("log")));
    EXPECT_FALSE(QDir(dir.filePath(QStringLiteral("log"))).exists());
    // The checks after the change of directory are EXPECTs, which do not leave the test, so this
    // line is reached even when one fails. It also moves the process out of the folder before
    // QTemporaryDir removes it.
    QDir::setCurrent(saved);
}

TEST(Function, RelativeAndAbsolutePathsAgainstTheWorkingDirectory)
{
    QTemporaryDir dir;
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // Read back instead of reusing dir.path(), because the system may report the same folder under
    // another spelling, for example with symbolic links resolved.
    const QString cwd = QDir::currentPath();

    EXPECT_EQ(Function::getRelPath(cwd + QStringLiteral("/log/x.txt")),
              QDir::toNativeSeparators(QStringLiteral("log/x.txt")));
    EXPECT_EQ(Function::getRelPath(cwd), QStringLiteral("."));
    EXPECT_EQ(Function::getRelPath(QString()), QString());
    EXPECT_EQ(Function::getAbsPath(QString()), QString());
    EXPECT_EQ(Function::getAbsPath(QStringLiteral("log/../fw/./a.bin")),
              QDir::toNativeSeparators(cwd + QStringLiteral("/fw/a.bin")));
    QDir::setCurrent(saved);
}

TEST(Function, HtmlSnippetsCarryColourSizeAndBold)
{
    EXPECT_EQ(Function::getHtmlStr(QString(), QColor(200, 0, 0), 7, true), QString());
    EXPECT_EQ(Function::getHtmlStr(QStringLiteral("成功！"), QColor(0, 200, 0), 5, true),
              QStringLiteral("<b><font color=#00c800 size=5>成功！</font></b>"));
    // The attribute lists may be shorter than the texts. The second text has no colour or size
    // entry and gets #000000 and 3; the invalid QVariant in the bold list leaves the first text
    // plain.
    EXPECT_EQ(Function::getHtmlFromStrs({QStringLiteral("a"), QStringLiteral("b")},
                                        {QVariant(QColor(255, 100, 0))}, {QVariant(), QVariant(true)}, {4}),
              QStringLiteral("<font color=#ff6400 size=4>a</font><b><font color=#000000 size=3>b</font></b>"));
}

TEST(Function, StandardIconsOfTheStyle)
{
    EXPECT_FALSE(Function::getStandardIcon(9).isNull());
    EXPECT_TRUE(Function::getStandardIcon(-1).isNull());
    EXPECT_TRUE(Function::getStandardIcon(100000).isNull());
}

TEST(Function, OpenAndRunRefusesAMissingFile)
{
    Function fun;
    EXPECT_FALSE(fun.openAndRun(QStringLiteral("/no/such/guide.pdf")));
    EXPECT_FALSE(fun.openAddress(QStringLiteral("file:///etc/passwd")));
}

struct ThrownCase
{
    const char *name;
    // Returns nothing and is expected to throw; std::function lets each row throw a different
    // type.
    std::function<void()> raise;
    const char *text;
};

TEST(CaughtException, NamesWhatWasThrown)
{
    const ThrownCase cases[] = {
        {"std exception", [] { throw std::runtime_error("the port went away"); }, "the port went away"},
        {"logic error", [] { throw std::out_of_range("index 7"); }, "index 7"},
        {"not a std exception", [] { throw 42; }, "an exception of unknown type"},
    };
    for (const ThrownCase &c : cases) {
        QString text;
        try {
            c.raise();
        } catch (...) {
            // caughtExceptionText takes no argument and reads the exception being handled, so it
            // has to be called inside the catch block. Had nothing been thrown, text would stay
            // empty and the comparison would fail.
            text = caughtExceptionText();
        }
        EXPECT_EQ(text, QString::fromLatin1(c.text)) << c.name;
    }
}

} // namespace
