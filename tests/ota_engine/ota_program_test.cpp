/*
 * Checks how a firmware file is loaded, padded to whole sectors, digested and reloaded, and which
 * files are turned away. Tests write real files into a temporary directory, load them through one
 * program object and read the image back; shifted modification times make a reload notice a
 * change. The last tests cover the size limits and the lookup tables for sectors, transmit power
 * and frequency.
 */
#include "ota_program.h"
#include "ota_rf_config_control.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

class ProgramFiles : public testing::Test
{
protected:
    // Replaces a file of the same name, since opening with WriteOnly truncates it. The QFile
    // closes on return, so the bytes are on disk before a caller loads the path. EXPECT is used
    // because ASSERT needs a function returning void.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Moves the modification time ahead without changing the content; ReadWrite does not truncate.
    // Two writes in quick succession could carry the same time stamp, so tests call this to make
    // the change visible to reload().
    static void touch(const QString &path, int seconds_ahead)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(seconds_ahead),
                                     QFileDevice::FileModificationTime));
    }

    // Each test gets its own fixture object and with it a fresh directory, which is removed
    // together with its files at the end.
    QTemporaryDir dir;
    OtaProgram pg;
};

struct AlignCase
{
    int file_size;
    int sector;
    long long aligned;
    long long sectors;
};

class ProgramAlignment : public ProgramFiles, public testing::WithParamInterface<AlignCase>
{
};

TEST_P(ProgramAlignment, FillsWithFFUpToWholeSectors)
{
    const AlignCase &c = GetParam();
    ASSERT_TRUE(pg.setSector(c.sector));
    ASSERT_TRUE(pg.load(write(QStringLiteral("fw.bin"), QByteArray(c.file_size, '\x11'))));
    const auto info = pg.getInfo();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->size, c.file_size);
    EXPECT_EQ(info->aligned_size, c.aligned);
    EXPECT_EQ(info->sector_num, c.sectors);
    const QByteArray aligned = pg.getDatas(true);
    EXPECT_EQ(aligned.size(), c.aligned);
    // For 5000 bytes in sectors of 4096 the tail is 3192 bytes of 0xFF. For a file of exactly one
    // sector both sides are empty.
    EXPECT_EQ(aligned.mid(c.file_size), QByteArray(static_cast<int>(c.aligned - c.file_size), '\xFF'));
    EXPECT_EQ(pg.getDatas().size(), c.file_size);
}

// The sector count is rounded up: 5000 / 128 is just over 39, giving 40 sectors and 5120 bytes. An
// exact fit of 4096 gains no extra sector, and a single byte still takes a whole one.
INSTANTIATE_TEST_SUITE_P(Table, ProgramAlignment,
                         testing::Values(AlignCase{5000, 4096, 8192, 2}, AlignCase{4096, 4096, 4096, 1},
                                         AlignCase{5000, 128, 5120, 40}, AlignCase{1, 4096, 4096, 1}));

TEST_F(ProgramFiles, SectorSizeAppliesWithoutReloading)
{
    ASSERT_TRUE(pg.load(write(QStringLiteral("fw.bin"), QByteArray(5000, '\x01'))));
    EXPECT_EQ(pg.getInfo()->sector_num, 2);
    EXPECT_TRUE(pg.setSector(128));
    EXPECT_EQ(pg.getInfo()->aligned_size, 5120);
    // A refused size leaves the earlier one in force, so the sector size stays 128.
    EXPECT_FALSE(pg.setSector(0));
    EXPECT_EQ(pg.getSector(), 128);
}

TEST_F(ProgramFiles, EmptyOrMissingFileKeepsThePreviousImage)
{
    const QString good = write(QStringLiteral("fw.bin"), QByteArray(10, '\x01'));
    ASSERT_TRUE(pg.load(good));
    EXPECT_FALSE(pg.load(write(QStringLiteral("empty.bin"), QByteArray())));
    EXPECT_FALSE(pg.load(dir.filePath(QStringLiteral("missing.bin"))));
    EXPECT_TRUE(pg.isLoad());
    EXPECT_EQ(pg.getAbsPath(), QDir::cleanPath(good));
    EXPECT_FALSE(QDir::isAbsolutePath(pg.getPath()));
}

TEST_F(ProgramFiles, ReloadTellsUnchangedChangedAndMissing)
{
    const QString path = write(QStringLiteral("fw.bin"), QByteArray(10, '\x01'));
    ASSERT_TRUE(pg.load(path));
    EXPECT_EQ(pg.reload(), OtaReload::Unchanged);
    touch(path, 5);
    // The bytes are the same as before, so the newer time stamp alone is enough for a reload.
    EXPECT_EQ(pg.reload(), OtaReload::Reloaded);
    // The reload has stored the new time stamp, so asking again finds nothing to do.
    EXPECT_EQ(pg.reload(), OtaReload::Unchanged);
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(pg.reload(), OtaReload::Lost);
    // A file that has vanished leaves the loaded image usable. An emptied file also gives Lost but
    // clears the image, so callers have to ask isLoad() to tell the two apart.
    EXPECT_TRUE(pg.isLoad());
}

TEST_F(ProgramFiles, ReloadOfAnEmptiedFileClearsTheImage)
{
    const QString path = write(QStringLiteral("fw.bin"), QByteArray(10, '\x01'));
    ASSERT_TRUE(pg.load(path));
    write(QStringLiteral("fw.bin"), QByteArray());
    touch(path, 5);
    EXPECT_EQ(pg.reload(), OtaReload::Lost);
    EXPECT_FALSE(pg.isLoad());
    EXPECT_FALSE(pg.getInfo().has_value());
    EXPECT_TRUE(pg.getDatas(true).isEmpty());
    EXPECT_EQ(pg.getAbsPath(), QString());
}

TEST_F(ProgramFiles, DigestIsTheFilesSha256AndFollowsAReload)
{
    const QString path = write(QStringLiteral("fw.bin"), QByteArrayLiteral("abc"));
    ASSERT_TRUE(pg.load(path));
    // The fill bytes of the last sector are not part of the digest.
    EXPECT_EQ(pg.getInfo()->sha256, QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // One zero byte, not an empty file: an empty one would make reload() return Lost.
    write(QStringLiteral("fw.bin"), QByteArray(1, '\0'));
    touch(path, 5);
    ASSERT_EQ(pg.reload(), OtaReload::Reloaded);
    EXPECT_EQ(pg.getInfo()->sha256, QStringLiteral("6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"));
}

#ifndef Q_OS_WIN
struct UnusableFile
{
    const char *name;
    OtaImageFile state;
    // Runs inside the test, because the directory does not exist yet when the table is built. An
    // empty result means that the file could not be made, and the test stops there.
    std::function<QString(const QDir &dir)> make; // the path, made in `dir`
};

class ProgramRefusesFile : public ProgramFiles, public testing::WithParamInterface<UnusableFile>
{
};

// The loader reads nothing that is not a regular file of image size; a FIFO
// it would wait on for ever is let go of after the deadline so the test ends.
TEST_P(ProgramRefusesFile, LoadFailsAtOnceAndKeepsThePreviousImage)
{
    const QString kept = write(QStringLiteral("kept.bin"), QByteArray(100, '\x22'));
    ASSERT_TRUE(pg.load(kept));
    const QString path = GetParam().make(QDir(dir.path()));
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(OtaProgram::checkFile(path), GetParam().state);

    // Loading runs on a second thread so that a blocked open can be noticed after ten seconds
    // instead of hanging the whole run.
    auto loading = std::async(std::launch::async, [&] { return pg.load(path); });
    const bool ended = loading.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended) {
        // Opening the write end releases a reader that is waiting in open(), and closing it again
        // gives that reader end of file. O_NONBLOCK keeps this call from waiting itself when
        // nobody reads.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    EXPECT_TRUE(ended) << "the loader blocked";
    // get() waits for load() to return, so pg is not read below while the other thread may still
    // be changing it.
    EXPECT_FALSE(loading.get());
    EXPECT_EQ(pg.getAbsPath(), QDir::cleanPath(kept));
    EXPECT_EQ(pg.getDatas(), QByteArray(100, '\x22'));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProgramRefusesFile,
    testing::Values(UnusableFile{"Fifo", OtaImageFile::NotRegular,
                                 [](const QDir &d) {
                                     const QString fifo = d.filePath(QStringLiteral("fw.fifo"));
                                     return ::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0 ? fifo : QString();
                                 }},
                    UnusableFile{"Device", OtaImageFile::NotRegular, [](const QDir &) { return QStringLiteral("/dev/null"); }},
                    UnusableFile{"Folder", OtaImageFile::NotRegular,
                                 [](const QDir &d) { return d.mkdir(QStringLiteral("fw")) ? d.filePath(QStringLiteral("fw")) : QString(); }},
                    UnusableFile{"LargerThanAnySectorSizeCarries", OtaImageFile::TooLarge,
                                 [](const QDir &d) {
                                     QFile file(d.filePath(QStringLiteral("huge.bin")));
                                     // One byte over the limit, 255 * 4096 + 1 = 1044481. resize()
                                     // sets the length without the test having to write the
                                     // content.
                                     return file.open(QIODevice::WriteOnly) && file.resize(OtaProgram::maxFileBytes() + 1)
                                                ? file.fileName()
                                                : QString();
                                 }},
                    UnusableFile{"Missing", OtaImageFile::Missing,
                                 [](const QDir &d) { return d.filePath(QStringLiteral("absent.bin")); }}),
    [](const testing::TestParamInfo<UnusableFile> &info) { return std::string(info.param.name); });
#endif

TEST(OtaProgramSizes, TheLargestFileIsWhatTheLargestSectorCarries)
{
    EXPECT_EQ(OtaProgram::maxFileBytes(), 255LL * 4096);
    EXPECT_EQ(OtaProgram::maxImageBytes(4096, 250), 255LL * 4096);
    EXPECT_EQ(OtaProgram::maxImageBytes(128, 16), 255LL * 128);
    // Here the second argument sets the limit: 65536 * 10 = 655360 is less than 255 * 4096 =
    // 1044480. In the rows above, 255 sectors is the smaller bound.
    EXPECT_EQ(OtaProgram::maxImageBytes(4096, 10), 655360);
    EXPECT_EQ(OtaProgram::maxImageBytes(0, 250), 0);
}

TEST(OtaProgramControl, SectorTableLookups)
{
    const OtaProgramControl ctrl;
    EXPECT_EQ(ctrl.getIndexSector(6), 4096);
    // An index outside the table gives a usable size instead of an error, and a size of 3000
    // likewise gives index 0. The table is not in order of size: 512 is at index 3 and 256 at
    // index 4.
    EXPECT_EQ(ctrl.getIndexSector(-1), 128);
    EXPECT_EQ(ctrl.getIndexSector(3), 512);
    EXPECT_EQ(ctrl.getSectorIndex(3000), 0);
    EXPECT_EQ(ctrl.getSectorIndex(256), 4);
    EXPECT_EQ(ctrl.pg_sector_items.at(3), QStringLiteral("512 Bytes"));
}

TEST(OtaRfConfigControl, PowerAndFrequencyTables)
{
    const OtaRfConfigControl rf;
    EXPECT_EQ(rf.getTxPowerItems().size(), 18);
    EXPECT_EQ(rf.getTxPowerItems().front(), QStringLiteral("-10"));
    EXPECT_EQ(rf.getTxPowerIndex(0), 10);
    // A power outside the list falls back to index 0, which is -10. In the other direction, index
    // 18 is one past the last of the 18 items and also gives -10.
    EXPECT_EQ(rf.getTxPowerIndex(8), 0);
    EXPECT_EQ(rf.getIndexTxPower(18), -10);
    EXPECT_EQ(rf.getIndexTxPower(-1), 7);
    // Both ends of the range are allowed: 2360 and 2510 pass, and their outer neighbours do not.
    EXPECT_FALSE(rf.checkFreq(2359));
    EXPECT_FALSE(rf.checkFreq(2511));
    EXPECT_TRUE(rf.checkFreq(2360));
    EXPECT_TRUE(rf.checkFreq(2510));
    EXPECT_EQ(rf.getIndexFreq(5), 2360);
    EXPECT_EQ(rf.getFreqItems().last(), QStringLiteral("2510"));
    EXPECT_EQ(rf.getAddrMaxNum(), 4);
}

} // namespace
