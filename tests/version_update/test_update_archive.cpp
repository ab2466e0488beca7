/*
 * Follows an update archive from the zip file to the installed program. The fixtures write a zip
 * into a fresh download folder, hand it to unzipUpdateArchive or installUpdateArchive, and compare
 * the reported result with what is then on disk. The damage tests change bytes of the zip between
 * those two steps. For an install, a callback sees the staged program first, and its answer
 * decides whether the files move into place. The rules on entry names, sizes and contents are also
 * checked as plain functions on tables, without files.
 */
#include "update_archive.h"
#include "update_fixtures.h"
#include "update_rules.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace {

// The upper octal digits give the Unix file type: 0100000 is a regular file and 0120000 a symbolic
// link. The lower three are the usual rwx permissions.
constexpr std::uint32_t kProgramMode = 0100755;
constexpr std::uint32_t kSymlinkMode = 0120777;
// The new program as each system recognises it: an .exe, or an executable file.
#ifdef Q_OS_WIN
const QString kProgramName = QStringLiteral("Vestrel 2.4G OTA.exe");
#else
const QString kProgramName = QStringLiteral("Vestrel 2.4G OTA");
#endif

// The download folder lies one level below the temporary root, so a file that escapes it by one
// step still shows up in filesBelowRoot. SetUp only names the archive; each test or derived
// fixture writes it.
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
        // System also lists links whose target is gone, and Hidden lists dot files. Folders are
        // not reported, and linked folders are not entered.
        QDirIterator it(root.path(), QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(root.path()).relativeFilePath(it.next());
        // The iterator promises no order, so the list is sorted, and callers must compare it with
        // a sorted list.
        files.sort();
        return files;
    }

    QTemporaryDir root;
    QString download;
    QString archive;
};

TEST_F(UpdateArchiveTest, ExtractsBesideTheArchiveWithTheUmasksPermissions)
{
    // Two entries ask for write access for everybody. Under the common umask 022, 0666 becomes
    // 0644 and 0777 becomes 0755, so the execute bits stay while group and others lose writing.
    ASSERT_TRUE(writeZip(archive, {{kProgramName, "new program", kProgramMode},
                                   {"res/", {}, 040755},
                                   {"res/file/guide.pdf", "guide", 0100666},
                                   {"tools/helper", "open to all", 0100777}}));
    const UnzipResult result = unzipUpdateArchive(archive, {});
    EXPECT_TRUE(result.isZip);
    EXPECT_TRUE(result.ok);
    QFile guide(QDir(download).filePath(QStringLiteral("res/file/guide.pdf")));
    ASSERT_TRUE(guide.open(QIODevice::ReadOnly));
    EXPECT_EQ(guide.readAll(), QByteArray("guide"));

    // One execute bit of the three is enough to count as executable, since the umask may take some
    // away.
    const QFileDevice::Permissions anyExecute = QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    struct Expectation
    {
        QString path;
        bool executable;
    };
#ifdef Q_OS_WIN
    // Windows keeps no mode bits: a file runs by its suffix, and the one
    // permission a file carries is whether it is read-only.
    const Expectation expectations[] = {{kProgramName, true}, {"res/file/guide.pdf", false}, {"tools/helper", false}};
#else
    const Expectation expectations[] = {{kProgramName, true}, {"res/file/guide.pdf", false}, {"tools/helper", true}};
#endif
    for (const Expectation &e : expectations) {
        const QString path = QDir(download).filePath(e.path);
        ASSERT_TRUE(QFileInfo(path).isFile()) << qPrintable(e.path);
        const QFileDevice::Permissions permissions = QFile::permissions(path);
#ifdef Q_OS_WIN
        // The next update replaces these files: none is left read-only.
        EXPECT_TRUE(permissions & QFileDevice::WriteOwner) << qPrintable(e.path);
#else
        EXPECT_FALSE(permissions & (QFileDevice::WriteGroup | QFileDevice::WriteOther)) << qPrintable(e.path);
#endif
        EXPECT_EQ(bool(permissions & anyExecute), e.executable) << qPrintable(e.path);
        EXPECT_TRUE(permissions & QFileDevice::ReadOwner) << qPrintable(e.path);
    }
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
    // The whole list of files is compared, not just the expected one, so a second copy written
    // elsewhere below the root fails the test too.
    const QStringList expected{QStringLiteral("download/update.zip"), QString::fromUtf8(GetParam().landsAt)};
    QStringList sorted = expected;
    sorted.sort();
    EXPECT_EQ(filesBelowRoot(), sorted);
}

// Parent parts are dropped, not resolved: a/../../b/./evil.txt lands at a/b/evil.txt, where
// resolving it would lead to b/evil.txt beside the download folder. Backslashes separate parts
// just as slashes do, on every platform.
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
    // A link entry holds its target as its content. Were the link created, the second entry would
    // be written through it into the outside folder.
    ASSERT_TRUE(writeZip(archive, {{"link", outside.path().toUtf8(), kSymlinkMode}, {"link/evil.txt", "payload"}}));
    const UnzipResult result = unzipUpdateArchive(archive, {});
    // Skipping a link does not count as a failure, and link becomes an ordinary folder for the
    // entry below it.
    EXPECT_TRUE(result.ok);
    EXPECT_FALSE(QFileInfo(QDir(download).filePath(QStringLiteral("link"))).isSymLink());
    EXPECT_TRUE(QFileInfo(QDir(download).filePath(QStringLiteral("link/evil.txt"))).isFile());
    EXPECT_TRUE(QDir(outside.path()).isEmpty());
}

TEST_F(UpdateArchiveTest, AnEntryThroughAnExistingLinkFailsBeforeAnythingIsCreated)
{
    QTemporaryDir outside;
    ASSERT_TRUE(QFile::link(outside.path(), QDir(download).filePath(QStringLiteral("lib"))));
    // The harmless entry comes first on purpose. As its folder must not exist afterwards, the
    // paths of all entries have to be checked before the first one is unpacked.
    ASSERT_TRUE(writeZip(archive, {{"first/second/early.txt", "made before the bad entry"}, {"lib/evil.txt", "payload"}}));
    const UnzipResult result = unzipUpdateArchive(archive, {});
    EXPECT_TRUE(result.isZip);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(QDir(outside.path()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QDir(download).filePath(QStringLiteral("first"))));
}

TEST_F(UpdateArchiveTest, AnArchiveOverItsLimitsIsNotUnpacked)
{
    // 64 MiB of zeros in a few kilobytes: far beyond the expansion an update may have.
    ASSERT_TRUE(writeZip(archive, {{"bomb.bin", QByteArray(64 * 1024 * 1024, '\0'), 0100644, true}}));
    // Makes sure the zeros really were compressed. Stored as they are, they would give an archive
    // as large as its contents, and the expansion limit would not come into play.
    ASSERT_LT(QFileInfo(archive).size(), 1024 * 1024);
    const UnzipResult result = unzipUpdateArchive(archive, {});
    // A refused archive still counts as a zip; isZip is false only for a file that isn't one, as
    // in the next test.
    EXPECT_TRUE(result.isZip);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(filesBelowRoot(), QStringList{"download/update.zip"});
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

// Little-endian 32-bit field of a zip header.
void putLe32(QByteArray &bytes, int at, quint32 value)
{
    // The lowest byte goes first, so 100 is written as the bytes 100, 0, 0, 0. The caller must
    // make sure that four bytes exist from the given position on.
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

// Changes the archive of one stored entry `payload` in place.
struct DamageCase
{
    const char *name;
    // Gets the bytes of the whole zip and the offset of the entry's first data byte. It must keep
    // the length, because the bytes are written back over the old file without truncating it.
    std::function<void(QByteArray &archive, int payloadAt)> damage;
    qint64 mostWritten;  // bytes of the entry that may reach the disk before the fault shows
};

class DamagedEntryTest : public UpdateArchiveTest, public ::testing::WithParamInterface<DamageCase>
{
};

TEST_P(DamagedEntryTest, FailsTheUnzip)
{
    const QByteArray payload(4000, 'p');
    ASSERT_TRUE(writeZip(archive, {{"data.bin", payload}}));
    QFile file(archive);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // Works because the entry is stored uncompressed, so its 4000 bytes appear in the archive as
    // they are.
    const int at = bytes.indexOf(payload);
    ASSERT_GE(at, 0);
    GetParam().damage(bytes, at);
    file.seek(0);
    file.write(bytes);
    file.close();

    const UnzipResult result = unzipUpdateArchive(archive, {});
    EXPECT_TRUE(result.isZip);
    EXPECT_FALSE(result.ok);
    // QFileInfo gives size 0 for a missing file, so this also holds when the entry was never
    // written or was removed again.
    EXPECT_LE(QFileInfo(QDir(download).filePath(QStringLiteral("data.bin"))).size(), GetParam().mostWritten);
}

// A changed byte shows only in the checksum, once all 4000 bytes have been read, so all of them
// may be on disk by then. A wrong stated size must stop the writing at 100 bytes.
INSTANTIATE_TEST_SUITE_P(
    Archives, DamagedEntryTest,
    ::testing::Values(DamageCase{"ChangedByte", [](QByteArray &bytes, int at) { bytes[at + 2000] = 'q'; }, 4000},
                      // Both headers state 100 bytes unpacked while 4000 are stored: the data
                      // is read past its stated size and its checksum still holds.
                      DamageCase{"StatedSizeBelowTheData",
                                 [](QByteArray &bytes, int) {
                                     constexpr int kLocalSizeAt = 22;
                                     // The central header has one more two-byte field ahead of the
                                     // sizes than the local one, so its unpacked size sits at 24
                                     // instead of 22.
                                     constexpr int kCentralSizeAt = 24;
                                     // The payload consists of the letter p in lower case, so it
                                     // can't contain either signature by chance.
                                     const int local = bytes.indexOf(QByteArray("PK\x03\x04", 4));
                                     const int central = bytes.indexOf(QByteArray("PK\x01\x02", 4));
                                     // ASSERT leaves only the lambda. The recorded failure still
                                     // fails the test, though the unzip goes on.
                                     ASSERT_GE(local, 0);
                                     ASSERT_GE(central, 0);
                                     putLe32(bytes, local + kLocalSizeAt, 100);
                                     putLe32(bytes, central + kCentralSizeAt, 100);
                                 },
                                 100}),
    [](const ::testing::TestParamInfo<DamageCase> &info) { return std::string(info.param.name); });

TEST(SanitizedEntryPathTest, DropsEverythingThatLeadsOut)
{
    EXPECT_EQ(sanitizedEntryPath(QStringLiteral("a/b.txt")), QStringLiteral("a/b.txt"));
    // The drive and the parent part disappear, but x stays: a parent part does not cancel the
    // folder before it.
    EXPECT_EQ(sanitizedEntryPath(QStringLiteral("D:/x/../y")), QStringLiteral("x/y"));
    EXPECT_EQ(sanitizedEntryPath(QStringLiteral("//server/share/f")), QStringLiteral("server/share/f"));
    EXPECT_EQ(sanitizedEntryPath(QStringLiteral("/C:/x")), QStringLiteral("x"));
    EXPECT_EQ(sanitizedEntryPath(QStringLiteral("C:x/y")), QStringLiteral("x/y"));
    // Prefixes are removed until none is left: first the backslashes and the dot, then both drive
    // letters.
    EXPECT_EQ(sanitizedEntryPath(QStringLiteral("\\\\./C:C:/x")), QStringLiteral("x"));
    // Only the front of the path is treated as a drive; the same text after a folder is kept.
    EXPECT_EQ(sanitizedEntryPath(QStringLiteral("a/C:/y")), QStringLiteral("a/C:/y"));
    // Nothing usable is left of such a name, and the result is an empty string.
    EXPECT_EQ(sanitizedEntryPath(QStringLiteral("../..")), QString());
}


TEST(ArchiveLimitsTest, StatedSizesAgainstTheLimits)
{
    struct Case
    {
        const char *name;
        QList<ArchiveEntryInfo> entries;
        std::int64_t archiveBytes;
        bool ok;
    };
    QList<ArchiveEntryInfo> manyEntries;
    // The loop includes the limit itself, so the list ends up one entry over it.
    for (std::int64_t i = 0; i <= kMaxArchiveEntries; ++i)
        manyEntries << ArchiveEntryInfo{QStringLiteral("f%1").arg(i), 1};
    // The ratio limit is 100 and inclusive: 100000 bytes from an archive of 1000 pass, 100001 do
    // not. The case past the total has an archive as large as that limit, which keeps the ratio
    // near 1 and leaves the total as the reason. Adding the two INT64_MAX sizes plainly would
    // overflow.
    const Case cases[] = {
        {"ordinary", {{"a", 3000}, {"b", 64}}, 2000, true},
        {"exactly the ratio", {{"a", 100 * 1000}}, 1000, true},
        {"past the ratio", {{"a", 100 * 1000 + 1}}, 1000, false},
        {"past the total", {{"a", kMaxUnpackedBytes}, {"b", 1}}, kMaxUnpackedBytes, false},
        {"sizes that would overflow", {{"a", INT64_MAX}, {"b", INT64_MAX}}, INT64_MAX, false},
        {"negative size", {{"a", -1}}, 1000, false},
        {"too many entries", manyEntries, 1 << 20, false},
        {"empty archive", {}, 22, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(archiveWithinLimits(c.entries, c.archiveBytes), c.ok) << c.name;
}

TEST(UpdateEntriesTest, ExactlyTheProgramAndItsSignature)
{
    // The flag says whether the signature comes as a separate .sig file. If set, that file is
    // required; if not, the program must be alone.
    const UpdateArchiveRule detached{QStringLiteral("Vestrel 2.4G OTA V0.0.009"), true};
    const UpdateArchiveRule embedded{QStringLiteral("Vestrel 2.4G OTA V0.0.009.exe"), false};
    const QString program = detached.programName;
    const QString sig = program + ".sig";
    struct Case
    {
        const char *name;
        UpdateArchiveRule rule;
        QList<ArchiveEntryInfo> entries;
        bool ok;
    };
    // Order doesn't matter, but names must match exactly and lie at the top level. A signature of
    // 64 bytes passes while 63 is refused. The program twice plus a signature is refused too, so
    // finding both names is not enough.
    const Case cases[] = {
        {"program and signature", detached, {{program, 5000}, {sig, 64}}, true},
        {"signature first", detached, {{sig, 64}, {program, 5000}}, true},
        {"no signature", detached, {{program, 5000}}, false},
        {"no program", detached, {{sig, 64}}, false},
        {"oversized signature", detached, {{program, 5000}, {sig, 1500000000}}, false},
        {"short signature", detached, {{program, 5000}, {sig, 63}}, false},
        {"extra library", detached, {{program, 5000}, {sig, 64}, {"libevil.so", 10}}, false},
        {"program in a folder", detached, {{"bin/" + program, 5000}, {sig, 64}}, false},
        {"program twice", detached, {{program, 5000}, {program, 5000}, {sig, 64}}, false},
        {"program of another version", detached, {{"Vestrel 2.4G OTA V0.0.008", 5000}, {"Vestrel 2.4G OTA V0.0.008.sig", 64}}, false},
        {"folder entry", detached, {{program, 5000}, {sig, 64}, {"res/", 0}}, false},
        {"windows program alone", embedded, {{embedded.programName, 5000}}, true},
        {"windows program with a signature file", embedded, {{embedded.programName, 5000}, {embedded.programName + ".sig", 64}}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(updateEntriesAccepted(c.entries, c.rule), c.ok) << c.name;
}

class InstallArchiveTest : public UpdateArchiveTest
{
protected:
    void SetUp() override
    {
        // Must run first, since the base class sets the archive path that writeZip needs.
        UpdateArchiveTest::SetUp();
        ASSERT_TRUE(writeZip(archive, {{program, "new program", kProgramMode}, {program + ".sig", QByteArray(64, 's')}}));
    }

    InstallResult install(bool trusted)
    {
        // The callback notes each staged path in checked, so a test can tell whether, how often
        // and where the check ran, and then returns the answer the test asked for.
        return installUpdateArchive(archive, download, rule, [this, trusted](const QString &staged) {
            checked << staged;
            return trusted;
        });
    }

    // Windows runs a program by its suffix.
#ifdef Q_OS_WIN
    const QString program = QStringLiteral("Vestrel 2.4G OTA V0.0.009.exe");
#else
    const QString program = QStringLiteral("Vestrel 2.4G OTA V0.0.009");
#endif
    // Built from program, so it must stay declared after it.
    const UpdateArchiveRule rule{program, true};
    QStringList checked;
};

TEST_F(InstallArchiveTest, ATrustedProgramReplacesFilesAndLinksOfItsNameWithoutFollowingThem)
{
    QTemporaryDir outside;
    const QString victim = QDir(outside.path()).filePath(QStringLiteral("victim"));
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("untouched");
    file.close();
    // The link takes the program's place. Opening it for writing would overwrite the victim, so
    // the link itself has to be replaced.
    ASSERT_TRUE(QFile::link(victim, QDir(download).filePath(program)));
    QFile older(QDir(download).filePath(program + ".sig"));
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.close();

    const InstallResult result = install(true);
    EXPECT_EQ(result.outcome, InstallOutcome::Installed);
    EXPECT_EQ(result.programFile, QDir::toNativeSeparators(QDir(download).filePath(program)));
    // Also guards the call of front() below, which needs a list that isn't empty.
    ASSERT_EQ(checked.size(), 1);
    EXPECT_NE(QFileInfo(checked.front()).absolutePath(), download) << "checked where it was staged";
    EXPECT_FALSE(QFileInfo(result.programFile).isSymLink());
    EXPECT_TRUE(QFileInfo(result.programFile).isExecutable());
    // The older signature was empty, so 64 bytes prove that it was replaced.
    EXPECT_EQ(QFileInfo(result.programFile + ".sig").size(), 64);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("untouched"));
    EXPECT_EQ(filesBelowRoot(), (QStringList{"download/" + program, "download/" + program + ".sig",
                                             "download/update.zip"}));
}

TEST_F(InstallArchiveTest, AnUntrustedProgramLeavesTheFolderAsItWas)
{
    QFile older(QDir(download).filePath(program + ".sig"));
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.write("older signature");
    older.close();

    const InstallResult result = install(false);
    EXPECT_EQ(result.outcome, InstallOutcome::Refused);
    EXPECT_TRUE(result.programFile.isEmpty());
    EXPECT_EQ(checked.size(), 1);
    EXPECT_EQ(filesBelowRoot(), (QStringList{"download/" + program + ".sig", "download/update.zip"}));
    // 15 bytes for the older text against 64 in the archive, so the size alone tells which
    // signature is there.
    EXPECT_EQ(QFileInfo(older.fileName()).size(), QByteArray("older signature").size());
    // Folders are counted here, unlike in filesBelowRoot, so an empty staging folder left behind
    // would show. The two entries are the zip and the older signature.
    EXPECT_EQ(QDir(download).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2)
        << "the staging folder is gone";
}

TEST_F(InstallArchiveTest, AMoveThatFailsPutsBackWhatItReplaced)
{
    // A folder in the program's place cannot be replaced by a file.
    ASSERT_TRUE(QDir(download).mkpath(program + "/inside"));
    // Gives the install something to restore: if the program can't be moved, the signature must
    // not stay replaced either.
    QFile older(QDir(download).filePath(program + ".sig"));
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.write("older signature");
    older.close();

    const InstallResult result = install(true);
    // The check agreed, so this is not Refused; a failure while moving files has its own outcome.
    EXPECT_EQ(result.outcome, InstallOutcome::Damaged);
    EXPECT_TRUE(QFileInfo(QDir(download).filePath(program + "/inside")).isDir());
    ASSERT_TRUE(older.open(QIODevice::ReadOnly));
    EXPECT_EQ(older.readAll(), QByteArray("older signature"));
    // The folder in the program's place, the older signature and the zip, with no staging or
    // backup entry beside them.
    EXPECT_EQ(QDir(download).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 3);
}

class ProgramModeTest : public InstallArchiveTest, public ::testing::WithParamInterface<std::uint32_t>
{
};

// A zip made without Unix modes, or with a plain file's, still installs a
// program that can be started, and the check already sees it so.
TEST_P(ProgramModeTest, TheInstalledProgramIsExecutable)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "Windows starts a program by its suffix";
#endif
    // Replaces the archive from SetUp, changing only the mode of the program.
    ASSERT_TRUE(writeZip(archive, {{program, "new program", GetParam()}, {program + ".sig", QByteArray(64, 's')}}));
    bool executableWhenChecked = false;
    const InstallResult result = installUpdateArchive(archive, download, rule, [&](const QString &staged) {
        // Must be read inside the callback, as the staged file is no longer at that path after the
        // install.
        executableWhenChecked = QFileInfo(staged).isExecutable();
        return true;
    });
    ASSERT_EQ(result.outcome, InstallOutcome::Installed);
    EXPECT_TRUE(executableWhenChecked);
    EXPECT_TRUE(QFileInfo(result.programFile).isExecutable());
    // Only the program is made executable, not the file next to it.
    EXPECT_FALSE(QFileInfo(result.programFile + ".sig").isExecutable());
    EXPECT_FALSE(QFile::permissions(result.programFile) & (QFileDevice::WriteGroup | QFileDevice::WriteOther));
}

// Only the first mode has execute bits. The others stand for a plain file, a file private to its
// owner, and a zip without Unix modes.
INSTANTIATE_TEST_SUITE_P(Modes, ProgramModeTest, ::testing::Values(0100755u, 0100644u, 0100600u, 0u));

TEST_F(InstallArchiveTest, WhatAnUpdateMustNotHoldIsRefusedBeforeAnythingIsUnpacked)
{
    ASSERT_TRUE(writeZip(archive, {{program, "new program", kProgramMode},
                                   {program + ".sig", QByteArray(64, 's')},
                                   {".bashrc", "evil"}}));
    // The check would agree, so the refusal can come only from the list of entries.
    const InstallResult result = install(true);
    EXPECT_EQ(result.outcome, InstallOutcome::Refused);
    // The callback never ran, so the extra entry was noticed before any program was staged for
    // checking.
    EXPECT_TRUE(checked.isEmpty());
    EXPECT_EQ(QDir(download).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"update.zip"});
}

} // namespace
