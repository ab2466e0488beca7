/*
 * Checks the script that deletes an old version of the program, from its text to a real run. Fixed
 * paths pin the lines of batchRemovalLines, a table of paths with an injected short-name lookup
 * covers planRemovalScript and the encoding, and a fixture with real files covers the choice of
 * names and folders. Outside Windows a plan is also saved by writeRemovalScript and run through
 * /bin/sh. Mode 1 removes one file, mode 2 the folder holding the program, and mode 0 yields no
 * plan.
 */
#include "removal_script.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(RemovalScriptTest, BatchFileForASingleProgramDeletesTheFile)
{
    // 200 passes with a 100 ms sleep give a locked file about 20 seconds to be released; a pass
    // sleeps only while the file is still there. As path is also cmd's search variable, the lines
    // after the set can count only on built-in commands and files in the working folder.
    const QStringList expected{
        "@echo off",
        "set path=\"C:\\Tools\\Vestrel 2.4G OTA.exe\"",
        "echo Wscript.sleep 100 > t.vbs",
        "for /l %%i in (1,1,200) do (",
        "    if exist %path% (",
        "        del %path%",
        "        if exist %path% call t.vbs",
        "    )",
        ")",
        "del t.vbs",
        "del \"C:\\Tools\\tmp.bat\"",
        "exit",
    };
    EXPECT_EQ(batchRemovalLines(1, "C:\\Tools\\Vestrel 2.4G OTA.exe", "t.vbs", "C:\\Tools\\tmp.bat"), expected);
}

TEST(RemovalScriptTest, BatchFileForAFolderPackageRemovesTheFolderTwice)
{
    // One more rmdir, without an exist test, follows the loop. It makes this list one line longer
    // than the one for a file, so the script's own deletion moves from index 10 to 11.
    const QStringList expected{
        "@echo off",
        "set path=\"C:\\Tools\\Vestrel\"",
        "echo Wscript.sleep 100 > t1.vbs",
        "for /l %%i in (1,1,200) do (",
        "    if exist %path% (",
        "        rmdir /S /Q %path%",
        "        if exist %path% call t1.vbs",
        "    )",
        ")",
        "        rmdir /S /Q %path%",
        "del t1.vbs",
        "del \"C:\\Tools\\tmp1.bat\"",
        "exit",
    };
    EXPECT_EQ(batchRemovalLines(2, "C:\\Tools\\Vestrel", "t1.vbs", "C:\\Tools\\tmp1.bat"), expected);
}

TEST(RemovalScriptTest, PercentSignsInPathsCannotExpandAsVariables)
{
    // In a batch file cmd replaces %x% by the value of x and reads %% as one plain percent sign,
    // so both the target and the script's own path need the doubling.
    const QStringList lines = batchRemovalLines(1, "C:\\100%x%\\a.exe", "t.vbs", "C:\\100%x%\\tmp.bat");
    EXPECT_EQ(lines.at(1), QStringLiteral("set path=\"C:\\100%%x%%\\a.exe\""));
    EXPECT_EQ(lines.at(10), QStringLiteral("del \"C:\\100%%x%%\\tmp.bat\""));
}

// The batch file's paths in plain ASCII, the one text cmd reads the same in
// every code page. The path of the running program is given; a short form
// exists only where the table says. "%1" stands for the root folder: the
// current drive's on Windows, where the script names the program by its
// whole path.
struct CodePageCase
{
    const char *name;
    QString program;
    QString shortProgram;  // empty: the system has no short form
    QString shortFolder;
    bool planned;
    QString pathLine;  // line 2 when planned
    QString deleteLine;  // line 12 when planned
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CodePageCase.
void PrintTo(const CodePageCase &c, std::ostream *os)
{
    *os << c.name;
}

class BatchCodePageTest : public ::testing::TestWithParam<CodePageCase>
{
protected:
    // "/" here, the drive ("Z:/") on Windows.
    const QString root = QFileInfo(QStringLiteral("/")).absoluteFilePath();
    // Initialised from root, so it must stay declared after it.
    const QString windowsRoot = QString(root).replace('/', '\\');

    static QString rooted(const QString &text, const QString &at)
    {
        // QString::arg warns when there is no marker to fill, hence the test. A percent sign
        // without a digit after it, as in 50%%off, is left alone.
        return text.contains(QStringLiteral("%1")) ? text.arg(at) : text;
    }
};

TEST_P(BatchCodePageTest, PathsReachTheScriptIntactOrNotAtAll)
{
    const CodePageCase &c = GetParam();
    const QString program = rooted(c.program, root);
    const QString folder = QFileInfo(program).absolutePath();
    // Answers for the program and its folder only, asked with backslashes. An empty result means
    // there is no short form.
    const ShortPathLookup lookup = [&](const QString &path) {
        if (path == QString(program).replace('/', '\\'))
            return rooted(c.shortProgram, windowsRoot);
        if (path == QString(folder).replace('/', '\\'))
            return rooted(c.shortFolder, windowsRoot);
        return QString();
    };
    const auto script = planRemovalScript(1, program, true, lookup);
    ASSERT_EQ(script.has_value(), c.planned);
    if (!c.planned)
        return;
    EXPECT_EQ(script->lines.at(1), rooted(c.pathLine, windowsRoot));
    EXPECT_EQ(script->lines.at(10), rooted(c.deleteLine, windowsRoot));
    const QByteArray text = script->text();
    // Qt's Latin-1 conversion typically leaves a question mark for a character it can't hold, so
    // one here would mean a damaged path.
    EXPECT_FALSE(text.contains('?')) << text.constData();
    EXPECT_EQ(QString::fromLatin1(text), script->lines.join("\r\n") + "\r\n");
}

// An ASCII path is planned without any short form. Percent signs are doubled after shortening:
// 50%OFF_~1 becomes 50%%OFF_~1. In the last case the program has a short form but its folder has
// none, and the script's own path needs the folder, so nothing is planned.
INSTANTIATE_TEST_SUITE_P(
    CodePages, BatchCodePageTest,
    ::testing::Values(
        CodePageCase{"AsciiPathAsItIs", "%1Tools/50%off/Vestrel.exe", {}, {}, true,
                     QStringLiteral("set path=\"%1Tools\\50%%off\\Vestrel.exe\""),
                     QStringLiteral("del \"%1Tools\\50%%off\\tmp.bat\"")},
        CodePageCase{"LatinNamesByTheirShortForms", QStringLiteral("%1Tools/Café/Vestrel.exe"),
                     "%1Tools\\CAFE~1\\Vestrel.exe", "%1Tools\\CAFE~1", true,
                     QStringLiteral("set path=\"%1Tools\\CAFE~1\\Vestrel.exe\""),
                     QStringLiteral("del \"%1Tools\\CAFE~1\\tmp.bat\"")},
        CodePageCase{"ChineseNamesByTheirShortForms", QStringLiteral("%1Tools/50%off_工具/升级.exe"),
                     "%1Tools\\50%OFF_~1\\8D5F~1.EXE", "%1Tools\\50%OFF_~1", true,
                     QStringLiteral("set path=\"%1Tools\\50%%OFF_~1\\8D5F~1.EXE\""),
                     QStringLiteral("del \"%1Tools\\50%%OFF_~1\\tmp.bat\"")},
        CodePageCase{"NoShortFormNoScript", QStringLiteral("%1Tools/50%off_工具/升级.exe"), {}, {},
                     false, {}, {}},
        CodePageCase{"ShortFormStillOutsideAscii", QStringLiteral("%1Tools/工具/升级.exe"),
                     QStringLiteral("%1Tools\\工具\\升级.exe"), QStringLiteral("%1Tools\\工具"), false, {}, {}},
        CodePageCase{"FolderWithoutShortForm", QStringLiteral("%1Tools/工具/a.exe"),
                     "%1Tools\\C8B3~1\\a.exe", {}, false, {}, {}}),
    [](const ::testing::TestParamInfo<CodePageCase> &info) { return std::string(info.param.name); });

TEST(RemovalScriptTest, BatchTextOutsideAsciiIsRefused)
{
    EXPECT_FALSE(scriptText({QStringLiteral("del \"C:\\升级.exe\"")}, "\r\n", ScriptCharset::Ascii));
    // This letter would fit Latin-1, but its byte means different characters in different code
    // pages, so it is refused as well.
    EXPECT_FALSE(scriptText({QStringLiteral("del \"C:\\é.exe\"")}, "\r\n", ScriptCharset::Ascii));
    EXPECT_EQ(scriptText({QStringLiteral("del \"C:\\a.exe\"")}, "\r\n", ScriptCharset::Ascii),
              std::optional<QByteArray>(QByteArray("del \"C:\\a.exe\"\r\n")));
    EXPECT_EQ(scriptText({QStringLiteral("升级")}, "\n", ScriptCharset::Utf8),
              std::optional<QByteArray>(QStringLiteral("升级\n").toUtf8()));
}

class PlannedScriptTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // The subfolder makes sure that removing the folder in mode 2 has to be recursive.
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("Vestrel/_internal")));
        program = QDir(root.path()).filePath(QStringLiteral("Vestrel/Vestrel 2.4G OTA.exe"));
        touch(program);
    }

    // A failed ASSERT leaves only this function; the caller carries on with the failure recorded.
    static void touch(const QString &path)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    QTemporaryDir root;
    QString program;
};

TEST_F(PlannedScriptTest, BatchAndDelayNamesSkipExistingFiles)
{
    const QString work = QDir(root.path()).filePath(QStringLiteral("Vestrel"));
    touch(QDir(work).filePath(QStringLiteral("tmp.bat")));
    touch(QDir(work).filePath(QStringLiteral("t.vbs")));
    const auto script = planRemovalScript(1, program, true);
    ASSERT_TRUE(script);
    EXPECT_EQ(QFileInfo(script->path).fileName(), QStringLiteral("tmp1.bat"));
    EXPECT_EQ(script->workDir, work);
    EXPECT_EQ(script->lines.at(2), QStringLiteral("echo Wscript.sleep 100 > t1.vbs"));
    // QString::replace changes the string in place, so the fixture's path is copied first.
    EXPECT_EQ(script->lines.at(1), QStringLiteral("set path=\"") + QString(program).replace('/', '\\') + '"');
    EXPECT_TRUE(script->text().endsWith("exit\r\n"));
    // Equal counts show that every line, the last included, ends in CRLF and none has one inside.
    EXPECT_EQ(script->text().count("\r\n"), script->lines.size());
}

TEST_F(PlannedScriptTest, FolderPackageTargetsTheProgramFolderFromItsParent)
{
    const auto script = planRemovalScript(2, program, true);
    ASSERT_TRUE(script);
    // The script works from the parent because Windows won't remove a folder that is a process's
    // current directory.
    EXPECT_EQ(script->workDir, root.path());
    EXPECT_EQ(QFileInfo(script->path).fileName(), QStringLiteral("tmp.bat"));
    EXPECT_EQ(script->lines.at(1),
              QStringLiteral("set path=\"") + QDir(root.path()).filePath("Vestrel").replace('/', '\\') + '"');
}

TEST_F(PlannedScriptTest, NothingIsPlannedForADevelopmentRunOrARootFolder)
{
    EXPECT_FALSE(planRemovalScript(0, program, true));
    EXPECT_FALSE(planRemovalScript(1, QString(), true));
    // With the program directly in the root, mode 2 would have the root itself as its target.
    EXPECT_FALSE(planRemovalScript(2, QStringLiteral("/vestrel.exe"), true));
}

#ifndef Q_OS_WIN
// Windows runs the batch file through cmd: see the platform tests.
struct ShellCase
{
    int mode;
    const char *targetName;
};

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ShellScriptRunTest : public PlannedScriptTest, public ::testing::WithParamInterface<ShellCase>
{
};

TEST_P(ShellScriptRunTest, RemovesTheOldVersionAndItself)
{
    const auto script = planRemovalScript(GetParam().mode, program, false);
    ASSERT_TRUE(script);
    ASSERT_TRUE(writeRemovalScript(*script));
    const QString target = QDir(root.path()).filePath(QString::fromUtf8(GetParam().targetName));
    // Without this check the test would pass for a target that never existed.
    ASSERT_TRUE(QFileInfo::exists(target));

    QProcess shell;
    shell.setWorkingDirectory(script->workDir);
    // Handing the path to sh as one argument needs neither an execute bit nor quoting.
    shell.start(QStringLiteral("/bin/sh"), {script->path});
    ASSERT_TRUE(shell.waitForFinished(30000));
    EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().constData();
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_FALSE(QFileInfo::exists(script->path));
    // Catches a mode 2 script that removes one level too many.
    EXPECT_TRUE(QFileInfo::exists(root.path()));
}

INSTANTIATE_TEST_SUITE_P(Modes, ShellScriptRunTest,
                         ::testing::Values(ShellCase{1, "Vestrel/Vestrel 2.4G OTA.exe"}, ShellCase{2, "Vestrel"}));
#endif

} // namespace
