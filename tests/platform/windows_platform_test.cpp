// Windows behaviour checked on Windows itself: cmd runs the removal batch
// file, WinVerifyTrust judges the new program, the paths of run mode 1.
#include "function.h"
#include "removal_script.h"
#include "update_os.h"
#include "vestrel_build_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A folder name no 8-bit code page holds whole, with a space and a percent
// sign that cmd must not expand.
const QString kAwkwardFolder = QString::fromUtf8("旧版 Vestrel 100% 工具");
// Spaces and a second dot, so that the script has to quote the name and cannot take the first dot
// for the extension.
const QString kProgramName = QStringLiteral("Vestrel 2.4G OTA.exe");

// A failed check returns only from this helper: the test is marked as failed, but the caller goes
// on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

struct BatchCase
{
    int mode;
    bool programGone;  // run mode 1 deletes the program
    bool folderGone;   // run mode 2 deletes its folder
};

// Each case gets a folder of its own with a program in it, since the script really deletes what it
// is pointed at.
class RemovalBatchTest : public testing::TestWithParam<BatchCase>
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no script is run against a
        // folder that was not made.
        ASSERT_TRUE(root.isValid());
        folder = QDir(root.path()).filePath(kAwkwardFolder);
        ASSERT_TRUE(QDir().mkpath(folder));
        program = QDir(folder).filePath(kProgramName);
        writeFile(program, "old program");
        // A second file, so that run mode 2 has to remove a folder that still has contents.
        writeFile(QDir(folder).filePath(QStringLiteral("settings.ini")), "kept by run mode 1");
    }

    QTemporaryDir root;
    QString folder;
    QString program;
};

TEST_P(RemovalBatchTest, CmdDeletesTheOldVersionAndTheScriptItself)
{
    // The system's own short forms stand in for the folder's CJK name.
    const auto script = planRemovalScript(GetParam().mode, program, true, [](const QString &path) {
        return QString::fromStdString(platform::shortPathOf(path.toStdString()));
    });
    // The plan may come back empty, so it is checked before it is used.
    ASSERT_TRUE(script);
    ASSERT_TRUE(writeRemovalScript(*script));
    ASSERT_TRUE(QFileInfo::exists(script->path));

    QProcess cmd;
    // Windows does not remove a folder that a running process has as its working folder, so cmd
    // starts in the script's own work folder.
    cmd.setWorkingDirectory(script->workDir);
    // cmd can take a forward slash for the start of a switch, so the path is given with
    // backslashes.
    cmd.start(QStringLiteral("cmd.exe"), {QStringLiteral("/c"), QDir::toNativeSeparators(script->path)});
    ASSERT_TRUE(cmd.waitForFinished(60000)) << "cmd did not end";
    // Kept for the messages below, as it shows what cmd complained about.
    const QByteArray output = cmd.readAllStandardOutput() + cmd.readAllStandardError();

    // Compared with the expected outcome in both directions: run mode 1 has to leave the folder
    // standing, and run mode 2 has to take it away.
    EXPECT_EQ(!QFileInfo::exists(program), GetParam().programGone) << output.constData();
    EXPECT_EQ(!QFileInfo::exists(folder), GetParam().folderGone) << output.constData();
    EXPECT_FALSE(QFileInfo::exists(script->path)) << "the batch file removes itself";
    EXPECT_TRUE(QDir(script->workDir).entryList({QStringLiteral("*.vbs")}, QDir::Files).isEmpty())
        << "the delay script goes too";
    // The removal must stop at the program's folder and leave its parent alone.
    EXPECT_TRUE(QFileInfo::exists(root.path()));
}

INSTANTIATE_TEST_SUITE_P(RunModes, RemovalBatchTest,
                         testing::Values(BatchCase{Function::SingleExecutable, true, false},
                                         BatchCase{Function::FolderPackage, true, true}));

TEST(ProgramSignature, AnUnsignedProgramIsRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A real Windows program without a signature: this test itself.
    const QString copy = QDir(dir.path()).filePath(kProgramName);
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    const QString text = QDir(dir.path()).filePath(QStringLiteral("not a program.exe"));
    // Begins with the two letters of a Windows executable but has no valid header after them, so
    // the start of the file alone must not be enough.
    writeFile(text, "MZ but nothing else");

    const platform::UpdateTrust trust{vestrel::build::kSignPublisher, {}};
    // With an empty publisher the refusals below could have another cause than the missing
    // signature.
    ASSERT_FALSE(trust.publisher.empty());
    constexpr std::int64_t version = 9000;
    EXPECT_FALSE(platform::verifyProgramSignature(copy.toStdString(), trust, version));
    EXPECT_FALSE(platform::verifyProgramSignature(text.toStdString(), trust, version));
    EXPECT_FALSE(platform::verifyProgramSignature(
        QDir(dir.path()).filePath(QStringLiteral("missing.exe")).toStdString(), trust, version));
    // The unsigned copy is refused even when no publisher is given to compare with.
    EXPECT_FALSE(platform::verifyProgramSignature(copy.toStdString(), {}, version));
}

class RunModeOneTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        folder = QDir(root.path()).filePath(kAwkwardFolder);
        ASSERT_TRUE(QDir().mkpath(folder));
        // Read before the change below, so that TearDown can go back.
        old_cwd = QDir::currentPath();
        // Started from Explorer, the program's folder is the working folder.
        ASSERT_TRUE(QDir::setCurrent(folder));
    }
    // Runs before the members are destroyed. `root` could not delete its folder on Windows while
    // it is the working folder.
    void TearDown() override { QDir::setCurrent(old_cwd); }

    QTemporaryDir root;
    QString folder;
    QString old_cwd;
};

TEST_F(RunModeOneTest, AnExeAloneIsASingleExecutableAndAMarkerMakesAPackage)
{
    const QString program = QDir(folder).filePath(kProgramName);
    // No program file is made here, so the mode comes from the name and its neighbours: an .exe
    // alone is a single executable, and a name without .exe is a development run.
    EXPECT_EQ(Function::checkSelfMode(program), Function::SingleExecutable);
    EXPECT_EQ(Function::checkSelfMode(QDir::toNativeSeparators(program)), Function::SingleExecutable);
    EXPECT_EQ(Function::checkSelfMode(QDir(folder).filePath(QStringLiteral("vestrel-ota"))), Function::DevelopmentRun);
    // The file is empty, so its presence alone turns the same path into a package.
    writeFile(QDir(folder).filePath(QStringLiteral("base_library.zip")), "");
    EXPECT_EQ(Function::checkSelfMode(program), Function::FolderPackage);
}

TEST_F(RunModeOneTest, SettingsAndLogsLieBesideTheProgramInWindowsForm)
{
    // The relative name is resolved against the working folder, which SetUp has made the program's
    // folder.
    const QString log = Function::getAbsPath(QStringLiteral("log"));
    EXPECT_EQ(log, QDir::toNativeSeparators(QDir(folder).filePath(QStringLiteral("log"))));
    EXPECT_TRUE(log.contains(QLatin1Char('\\')));
    EXPECT_FALSE(log.contains(QLatin1Char('/')));
    // Skips the drive letter: C:\work\log gives ":\", the mark of a full path with a drive.
    EXPECT_EQ(log.mid(1, 2), QStringLiteral(":\\")) << log.toStdString();
    ASSERT_TRUE(Function::checkAndCreateDir(log));
    EXPECT_TRUE(QFileInfo(QDir(folder).filePath(QStringLiteral("log"))).isDir());

    // Goes in absolute with forward slashes and comes back relative with backslashes.
    EXPECT_EQ(Function::getRelPath(QDir(folder).filePath(QStringLiteral("cfg/ota.ini"))),
              QStringLiteral("cfg\\ota.ini"));
}

TEST_F(RunModeOneTest, APathOnAnotherDriveStaysAbsolute)
{
    // Picks a drive other than the current one: Z when working on C, otherwise C. No relative path
    // leads from one drive to another, so the path has to come back unchanged.
    const QString drive = QDir::currentPath().left(1).toUpper() == QLatin1String("C") ? QStringLiteral("Z") : QStringLiteral("C");
    const QString other = drive + QStringLiteral(":\\images\\fw.bin");
    EXPECT_EQ(Function::getRelPath(other), other);
}

} // namespace
