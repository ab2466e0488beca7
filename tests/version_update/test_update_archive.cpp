#include "update_archive.h"
#include "update_fixtures.h"
#include "update_rules.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t kProgramMode = 0100755;
constexpr std::uint32_t kSymlinkMode = 0120777;
// The new program as each system recognises it: an .exe, or an executable file.
#ifdef Q_OS_WIN
const QString kProgramName = QStringLiteral("Vestrel 2.4G OTA.exe");
#else
const QString kProgramName = QStringLiteral("Vestrel 2.4G OTA");
#endif

class UpdateArchiveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("download")));
        download = QDir(root.path()).filePath(QStringLiteral("download"));
        archive = QDir(download).filePath(QStringLiteral("update.zip"));
    }

    // Every file below the temporary root, relative to it.
    QStringList filesBelowRoot() const
    {
        QStringList files;
        QDirIterator it(root.path(), QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(root.path()).relativeFilePath(it.next());
        files.sort();
        return files;
    }

    QTemporaryDir root;
    QString download;
    QString archive;
};

TEST_F(UpdateArchiveTest, ExtractsBesideTheArchiveAndFindsTheTopLevelProgram)
{
    ASSERT_TRUE(writeZip(archive, {{kProgramName, "new program", kProgramMode},
                                   {"res/", {}, 040755},
                                   {"res/file/guide.pdf", "guide"},
                                   {"tools/helper", "not the program", kProgramMode}}));
    const UnzipResult result = unzipUpdateArchive(archive, {});
    EXPECT_TRUE(result.isZip);
    EXPECT_TRUE(result.ok);
    // Windows names it with backslashes.
    EXPECT_EQ(QDir::fromNativeSeparators(result.programFile), QDir(download).filePath(kProgramName));
    EXPECT_TRUE(QFileInfo(result.programFile).isExecutable());
    QFile guide(QDir(download).filePath(QStringLiteral("res/file/guide.pdf")));
    ASSERT_TRUE(guide.open(QIODevice::ReadOnly));
    EXPECT_EQ(guide.readAll(), QByteArray("guide"));
}

TEST_F(UpdateArchiveTest, AnArchiveWithoutAProgramExtractsAndFindsNone)
{
    ASSERT_TRUE(writeZip(archive, {{"readme.txt", "text"}, {"bin/tool", "x", kProgramMode}}));
    const UnzipResult result = unzipUpdateArchive(archive, {});
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.programFile.isEmpty());
}

struct EscapeCase
{
    const char *name;
    const char *entry;
    const char *landsAt;  // relative to the temporary root
};

class ArchiveEntryNameTest : public UpdateArchiveTest, public ::testing::WithParamInterface<EscapeCase>
{
};

TEST_P(ArchiveEntryNameTest, StaysBelowTheOutputFolder)
{
    ASSERT_TRUE(writeZip(archive, {{GetParam().entry, "payload"}}));
    const UnzipResult result = unzipUpdateArchive(archive, {});
    EXPECT_TRUE(result.ok);
    const QStringList expected{QStringLiteral("download/update.zip"), QString::fromUtf8(GetParam().landsAt)};
    QStringList sorted = expected;
    sorted.sort();
    EXPECT_EQ(filesBelowRoot(), sorted);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ArchiveEntryNameTest,
    ::testing::Values(EscapeCase{"ParentParts", "../../evil.txt", "download/evil.txt"},
                      EscapeCase{"InnerParentParts", "a/../../b/./evil.txt", "download/a/b/evil.txt"},
                      EscapeCase{"Absolute", "/tmp/evil.txt", "download/tmp/evil.txt"},
                      EscapeCase{"DriveLetter", "C:\\Windows\\evil.txt", "download/Windows/evil.txt"},
                      EscapeCase{"BackslashParents", "..\\..\\evil.txt", "download/evil.txt"}),
    [](const ::testing::TestParamInfo<EscapeCase> &info) { return std::string(info.param.name); });

TEST_F(UpdateArchiveTest, SymbolicLinkEntriesAreNotCreated)
{
    QTemporaryDir outside;
    ASSERT_TRUE(writeZip(archive, {{"link", outside.path().toUtf8(), kSymlinkMode}, {"link/evil.txt", "payload"}}));
    const UnzipResult result = unzipUpdateArchive(archive, {});
    EXPECT_TRUE(result.ok);
    EXPECT_FALSE(QFileInfo(QDir(download).filePath(QStringLiteral("link"))).isSymLink());
    EXPECT_TRUE(QFileInfo(QDir(download).filePath(QStringLiteral("link/evil.txt"))).isFile());
    EXPECT_TRUE(QDir(outside.path()).isEmpty());
}

TEST_F(UpdateArchiveTest, AnEntryThroughAnExistingLinkOutsideFailsTheUnzip)
{
    QTemporaryDir outside;
    ASSERT_TRUE(QFile::link(outside.path(), QDir(download).filePath(QStringLiteral("lib"))));
    ASSERT_TRUE(writeZip(archive, {{"lib/evil.txt", "payload"}}));
    const UnzipResult result = unzipUpdateArchive(archive, {});
    EXPECT_TRUE(result.isZip);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(QDir(outside.path()).isEmpty());
}

TEST_F(UpdateArchiveTest, AFileThatIsNoArchiveIsReportedAsSuch)
{
    QFile file(archive);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is not a zip archive");
    file.close();
    const UnzipResult result = unzipUpdateArchive(archive, {});
    EXPECT_FALSE(result.isZip);
    EXPECT_FALSE(result.ok);
}

TEST_F(UpdateArchiveTest, ADamagedEntryFailsTheUnzip)
{
    const QByteArray payload(4000, 'p');
    ASSERT_TRUE(writeZip(archive, {{"data.bin", payload}}));
    QFile file(archive);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const int at = bytes.indexOf(payload);
    ASSERT_GE(at, 0);
    bytes[at + 2000] = 'q';
    file.seek(0);
    file.write(bytes);
    file.close();

    const UnzipResult result = unzipUpdateArchive(archive, {});
    EXPECT_TRUE(result.isZip);
    EXPECT_FALSE(result.ok);
}

TEST(SanitizedEntryPathTest, DropsEverythingThatLeadsOut)
{
    EXPECT_EQ(sanitizedEntryPath(QStringLiteral("a/b.txt")), QStringLiteral("a/b.txt"));
    EXPECT_EQ(sanitizedEntryPath(QStringLiteral("D:/x/../y")), QStringLiteral("x/y"));
    EXPECT_EQ(sanitizedEntryPath(QStringLiteral("//server/share/f")), QStringLiteral("server/share/f"));
    EXPECT_EQ(sanitizedEntryPath(QStringLiteral("/C:/x")), QStringLiteral("x"));
    EXPECT_EQ(sanitizedEntryPath(QStringLiteral("C:x/y")), QStringLiteral("x/y"));
    EXPECT_EQ(sanitizedEntryPath(QStringLiteral("\\\\./C:C:/x")), QStringLiteral("x"));
    EXPECT_EQ(sanitizedEntryPath(QStringLiteral("a/C:/y")), QStringLiteral("a/C:/y"));
    EXPECT_EQ(sanitizedEntryPath(QStringLiteral("../..")), QString());
}

} // namespace
