/*
 * Checks which folders a program uses for settings and logs, depending on where its executable
 * lies. An installed program gets folders under the XDG variables, while one in a build tree, or
 * with no path yet, stays with the working folder; absPath() and relPath() convert paths against
 * that base. The fixture points the variables and the working folder into a temporary directory
 * before a test calls forProgram().
 */
#include "app_folders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

const QString kSettings = QStringLiteral("Vestrel 2.4G OTA.temp");

// The user's folders of the test, and a working folder elsewhere.
class AppFoldersTest : public testing::Test
{
protected:
    // The working folder lies outside both XDG folders, so a path resolved against it by mistake
    // differs from the expected one.
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        previous_dir = QDir::currentPath();
        saveEnv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")));
        saveEnv("XDG_STATE_HOME", home.filePath(QStringLiteral("state")));
        ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("elsewhere"))));
        QDir::setCurrent(home.filePath(QStringLiteral("elsewhere")));
    }

    // Environment and working folder belong to the process, so later tests would inherit them. The
    // temporary folder is also left before QTemporaryDir deletes it, which happens when the
    // fixture is destroyed.
    void TearDown() override
    {
        QDir::setCurrent(previous_dir);
        for (const auto &[name, value] : saved) {
            // qgetenv() gives a null array for an unset variable, so isNull() tells which ones to
            // remove instead of setting them to nothing.
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }

    // Records the old value before overwriting it. The name is kept as a pointer, so it must
    // outlive TearDown(), as the literals passed in SetUp() do.
    void saveEnv(const char *name, const QString &value)
    {
        saved.emplace_back(name, qgetenv(name));
        qputenv(name, value.toLocal8Bit());
    }

    QTemporaryDir home;
    QString previous_dir;
    std::vector<std::pair<const char *, QByteArray>> saved;
};

#ifdef Q_OS_LINUX
TEST_F(AppFoldersTest, AnInstalledProgramUsesTheUsersConfigurationAndStateFolders)
{
    const AppFolders folders = AppFolders::forProgram(QStringLiteral("/usr/bin/vestrel-ota"), kSettings);
    EXPECT_TRUE(folders.installed());
    EXPECT_EQ(folders.settingsFile(), home.filePath(QStringLiteral("config/vestrel-ota/")) + kSettings);
    EXPECT_EQ(folders.defaultLogDir(), home.filePath(QStringLiteral("state/vestrel-ota/log")));
    EXPECT_TRUE(folders.makeSettingsFolder());
    EXPECT_TRUE(QDir(home.filePath(QStringLiteral("config/vestrel-ota"))).exists());
}

TEST_F(AppFoldersTest, RelativePathsAreRelativeToTheSettingsFileWhateverTheWorkingFolder)
{
    const AppFolders folders = AppFolders::forProgram(QStringLiteral("/usr/bin/vestrel-ota"), kSettings);
    const QString base = home.filePath(QStringLiteral("config/vestrel-ota"));
    EXPECT_EQ(folders.absPath(QStringLiteral("fw/app.bin")), base + QStringLiteral("/fw/app.bin"));
    EXPECT_EQ(folders.relPath(base + QStringLiteral("/fw/app.bin")), QStringLiteral("fw/app.bin"));
    // The base is config/vestrel-ota, so two steps up reach the temporary folder and state/x.bin
    // follows from there.
    EXPECT_EQ(folders.relPath(home.filePath(QStringLiteral("state/x.bin"))), QStringLiteral("../../state/x.bin"));
    // The round trip gives the same file from any working folder.
    QDir::setCurrent(QDir::rootPath());
    EXPECT_EQ(folders.absPath(folders.relPath(home.filePath(QStringLiteral("a.bin")))), home.filePath(QStringLiteral("a.bin")));
    // An empty path stays empty instead of turning into the base folder.
    EXPECT_EQ(folders.absPath(QString()), QString());
}
#endif

// In its build tree (a development run) and on Windows the working folder holds everything.
TEST_F(AppFoldersTest, AProgramInItsBuildTreeKeepsTheWorkingFolder)
{
    const QString build = home.filePath(QStringLiteral("build"));
    ASSERT_TRUE(QDir().mkpath(build + QStringLiteral("/src/main")));
    // An empty CMakeCache.txt two levels above the executable is enough to mark a build tree. The
    // executable itself is not created, so the check has to work from its path.
    QFile cache(build + QStringLiteral("/CMakeCache.txt"));
    ASSERT_TRUE(cache.open(QIODevice::WriteOnly));
    cache.close();
    const QString program = build + QStringLiteral("/src/main/vestrel-ota");
    EXPECT_TRUE(AppFolders::inBuildTree(program));
    const AppFolders folders = AppFolders::forProgram(program, kSettings);
    EXPECT_FALSE(folders.installed());
    EXPECT_EQ(folders.settingsFile(), kSettings);
    EXPECT_EQ(folders.defaultLogDir(), QStringLiteral("log"));
    EXPECT_EQ(folders.absPath(QStringLiteral("fw.bin")),
              QDir::toNativeSeparators(QDir::current().absoluteFilePath(QStringLiteral("fw.bin"))));
    EXPECT_EQ(folders.relPath(QDir::current().absoluteFilePath(QStringLiteral("fw.bin"))), QStringLiteral("fw.bin"));
    // The context's start: no program path yet.
    EXPECT_EQ(AppFolders::forProgram(QString(), kSettings).settingsFile(), kSettings);
    EXPECT_FALSE(AppFolders::forProgram(QString(), kSettings).installed());
}

} // namespace
