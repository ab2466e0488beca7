/*
 * Exercises FaceConfigControl's load and save against real files in a temporary folder. The
 * fixture's write() puts raw bytes on disk, loadFromFile() takes them into the store, and
 * getConfig() or face_config_dict() shows what arrived; saves are checked the other way, by
 * reading the bytes back. Tables of bad files, special files and code pages reuse the fixture
 * through parameters, and a refused load must leave the store equal to defaults(). The tests for
 * the kept copy load the bad file first, then save over it and look at both paths.
 */
#include "face_config_control.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QTextCodec>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <random>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using json = nlohmann::ordered_json;

// The exact bytes a store of defaults must save: CRLF line ends, four-space indent, keys in this
// order and no line end after the closing brace. Adding, moving or retyping a default means
// changing this text as well; 1.0 and 1 differ here even though they compare equal as JSON
// numbers.
const char kDefaultFile[] =
    "{\r\n"
    "    \"language\": 0,\r\n"
    "    \"face\": 0,\r\n"
    "    \"ota_dev_name\": \"\",\r\n"
    "    \"ota_dev_baud\": 1500000,\r\n"
    "    \"ota_pg_file\": \"\",\r\n"
    "    \"ota_pg_sector\": 4096,\r\n"
    "    \"ota_rf_pow\": 0,\r\n"
    "    \"ota_rf_freq\": 2510,\r\n"
    "    \"ota_rf_addr\": [\r\n"
    "        113,\r\n"
    "        118,\r\n"
    "        65,\r\n"
    "        41\r\n"
    "    ],\r\n"
    "    \"ota_scan_mode\": 0,\r\n"
    "    \"ota_tran_size\": 250,\r\n"
    "    \"ota_pack_wait\": 32,\r\n"
    "    \"ota_sector_wait\": 50,\r\n"
    "    \"ota_scan_timeout\": 1.0,\r\n"
    "    \"ota_log_to_file\": true,\r\n"
    "    \"ota_log_dir\": \"log\",\r\n"
    // The station panel's keys follow the OTA panel's.
    "    \"station_format\": 1,\r\n"
    "    \"station_image\": \"\",\r\n"
    "    \"station_sector\": 4096,\r\n"
    "    \"station_tran_size\": 250,\r\n"
    "    \"station_pack_wait\": 32,\r\n"
    "    \"station_sector_wait\": 50,\r\n"
    "    \"station_scan_mode\": 0,\r\n"
    "    \"station_scan_timeout\": 1.0,\r\n"
    "    \"station_continuous\": false,\r\n"
    "    \"station_units\": 0,\r\n"
    "    \"station_device\": null,\r\n"
    "    \"station_refuse_several\": true,\r\n"
    "    \"station_slots\": [],\r\n"
    "    \"records_station\": \"\",\r\n"
    "    \"records_operator\": \"\",\r\n"
    "    \"records_line_host\": \"\",\r\n"
    "    \"records_line_port\": 5432,\r\n"
    "    \"records_line_dbname\": \"\",\r\n"
    "    \"records_line_user\": \"\",\r\n"
    "    \"records_line_sslmode\": \"verify-full\",\r\n"
    "    \"records_line_sslrootcert\": \"\"\r\n"
    "}";

// Gives each test a temporary folder and a new store, since gtest builds a new fixture object per
// test. Files left by one test can't reach another, and QTemporaryDir removes them when the
// fixture is destroyed.
class FaceConfigFile : public testing::Test
{
protected:
    QString path(const QString &name = QStringLiteral("settings.json")) const
    {
        return dir.filePath(name);
    }

    // Replaces any earlier content, as WriteOnly truncates. The bytes reach the file at the latest
    // when `file` is destroyed on return, so the caller can load the path at once. EXPECT is used
    // because gtest's ASSERT macros need a function that returns void.
    QString write(const QByteArray &content, const QString &name = QStringLiteral("settings.json")) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    }

    QByteArray read(const QString &file) const
    {
        // Opened without QIODevice::Text, so CRLF pairs arrive as they are on disk and can be
        // compared byte for byte.
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }

    QTemporaryDir dir;
    FaceConfigControl store;
};

TEST_F(FaceConfigFile, DefaultsAreWrittenByteForByte)
{
    ASSERT_TRUE(store.saveToFile(path()));
    EXPECT_EQ(read(path()), QByteArray(kDefaultFile));
}

TEST_F(FaceConfigFile, ChinesePathIsEscapedAndReadsBackUnchanged)
{
    const std::string chinese = "固件/升级 𝄞.bin";
    ASSERT_TRUE(store.setConfig({{"ota_pg_file", chinese}}));
    ASSERT_TRUE(store.saveToFile(path()));
    const QByteArray text = read(path());
    EXPECT_TRUE(text.contains("\"ota_pg_file\": \"\\u56fa\\u4ef6/\\u5347\\u7ea7 \\ud834\\udd1e.bin\""))
        << text.toStdString();
    for (const char c : text)
        ASSERT_LT(static_cast<unsigned char>(c), 0x80u) << "the file is pure ASCII";

    // A second store starts from the defaults, so the path it returns can only have come from the
    // file.
    FaceConfigControl other;
    ASSERT_TRUE(other.loadFromFile(path()));
    EXPECT_EQ(other.getConfig({"ota_pg_file"}).at(0), chinese);
}

// One known key is enough for the load to succeed; a file with unknown keys alone is refused, as
// the only_unknown_keys row below shows.
TEST_F(FaceConfigFile, UnknownKeysAreIgnoredAndKnownOnesTaken)
{
    write(R"({"ota_rf_freq": 2402, "colour": "blue"})");
    EXPECT_TRUE(store.loadFromFile(path()));
    EXPECT_EQ(store.getConfig({"ota_rf_freq"}).at(0), 2402);
    EXPECT_EQ(store.face_config_dict().size(), 37u); // the 16 keys of the tool, the 13 of the station, the 8 of the records
    EXPECT_EQ(store.face_config_dict().find("colour"), store.face_config_dict().end());
}

struct RefusedFile
{
    const char *name;
    QByteArray content;
};

class FaceConfigRefuses : public FaceConfigFile, public testing::WithParamInterface<RefusedFile>
{
};

// Comparing the whole dictionary with defaults() also catches a load that stored some members
// before it failed.
TEST_P(FaceConfigRefuses, LoadFailsAndChangesNothing)
{
    write(GetParam().content);
    EXPECT_FALSE(store.loadFromFile(path()));
    EXPECT_EQ(store.face_config_dict(), FaceConfigControl::defaults());
}

// Balanced brackets under a known key, so this is valid JSON and only its depth sets it apart from
// arrays that do load, such as the [1] stored further down. A reader that recursed once per
// bracket would go 100000 calls deep and could exhaust the stack.
QByteArray deeplyNested()
{
    return "{\"ota_pg_file\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
}

// A whole object, a NUL byte, then more text: the size comes from the array,
// so the NUL is part of the file.
QByteArray nulAfterObject()
{
    // sizeof counts 21 bytes including the literal's own terminator; dropping that leaves 20: 15
    // of object, the NUL and 4 more. Built from the pointer alone, the QByteArray would stop at
    // the NUL and hold just the object, which is a file that loads.
    static const char text[] = "{\"language\": 1}\0{\"x\"";
    return QByteArray(text, sizeof text - 1);
}

// The fixed seed makes the bytes the same on each run, so a failure can be repeated. Each draw is
// 32 bits wide and the conversion to char keeps its low eight.
QByteArray garbage(int size)
{
    std::mt19937 random(7);
    QByteArray bytes(size, '\0');
    for (char &b : bytes)
        b = char(random());
    return bytes;
}

// The first two rows parse as objects and are still refused, as they hold no known key. The
// truncated row stops at byte 120, two bytes into the line of ota_pg_sector, so five complete
// members stand before the break and the closing brace is absent.
INSTANTIATE_TEST_SUITE_P(
    Table, FaceConfigRefuses,
    testing::Values(RefusedFile{"only_unknown_keys", R"({"colour": 1, "size": 2})"},
                    RefusedFile{"empty_object", "{}"},
                    RefusedFile{"top_level_list", R"([{"language": 1}])"},
                    RefusedFile{"not_json", "language = 1"},
                    RefusedFile{"truncated", QByteArray(kDefaultFile).left(120)},
                    RefusedFile{"empty_file", ""},
                    RefusedFile{"binary", garbage(4096)},
                    RefusedFile{"ten_megabytes_of_garbage", garbage(10 * 1024 * 1024)},
                    RefusedFile{"deeply_nested", deeplyNested()},
                    RefusedFile{"nul_byte_after_an_object", nulAfterObject()}),
    [](const auto &info) { return std::string(info.param.name); });

#ifndef Q_OS_WIN
// Runs `job` on a thread of its own and waits up to `ms` for it. A job that
// blocks on the FIFO at `fifo` is then let go by opening the FIFO's other
// end, so a test that fails does not hang.
bool endsWithin(const std::function<void()> &job, const QString &fifo, int ms = 10000)
{
    // A writer let go of that way must fail its write, not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    // launch::async forces a real thread. A deferred job would not start until wait(), so
    // wait_for() could not report it as ready.
    auto done = std::async(std::launch::async, job);
    if (done.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready)
        return true;
    // O_NONBLOCK keeps these opens from blocking in their turn. The read end frees a job stuck
    // opening the FIFO to write, the write end one stuck opening it to read; with no reader
    // present the second open fails and is skipped.
    for (int flags : {O_RDONLY | O_NONBLOCK, O_WRONLY | O_NONBLOCK}) {
        const int fd = ::open(QFile::encodeName(fifo).constData(), flags);
        if (fd >= 0)
            ::close(fd);
    }
    // The job may hold references to the caller's locals, as the lambdas below do, so it must have
    // ended before this function returns, even after a timeout.
    done.wait();
    return false;
}

struct SpecialFile
{
    const char *name;
    std::function<QString(const QDir &dir)> make;  // the path, made in `dir`
};

class FaceConfigSpecialFile : public FaceConfigFile, public testing::WithParamInterface<SpecialFile>
{
};

TEST_P(FaceConfigSpecialFile, IsNeitherReadNorWrittenAndNothingBlocks)
{
    const QString special = GetParam().make(QDir(dir.path()));
    // The path is empty when mkfifo or mkdir failed, and then there is nothing to test.
    ASSERT_FALSE(special.isEmpty());
    // Starts at the wrong answer, so the check below holds only if the job ran and stored false.
    bool loaded = true;
    EXPECT_TRUE(endsWithin([&] { loaded = store.loadFromFile(special); }, special));
    EXPECT_FALSE(loaded);
    EXPECT_EQ(store.face_config_dict(), FaceConfigControl::defaults());

    bool saved = true;
    EXPECT_TRUE(endsWithin([&] { saved = store.saveToFile(special); }, special));
    EXPECT_FALSE(saved);
    // A save that wrote a temporary file and renamed it over the path would turn the FIFO into a
    // regular file, which this catches.
    EXPECT_FALSE(QFileInfo(special).isFile()) << "still what it was";
}

INSTANTIATE_TEST_SUITE_P(
    Table, FaceConfigSpecialFile,
    testing::Values(SpecialFile{"fifo",
                                [](const QDir &d) {
                                    const QString fifo = d.filePath(QStringLiteral("settings.fifo"));
                                    return ::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0 ? fifo
                                                                                                   : QString();
                                }},
                    SpecialFile{"folder",
                                [](const QDir &d) {
                                    return d.mkdir(QStringLiteral("settings.json")) ? d.filePath(QStringLiteral("settings.json"))
                                                                                    : QString();
                                }},
                    SpecialFile{"device", [](const QDir &) { return QStringLiteral("/dev/null"); }}),
    [](const auto &info) { return std::string(info.param.name); });

// Writes beyond `bytes` fail with EFBIG, as on a full disk, while it lives.
class FileSizeLimit
{
public:
    // Only the soft limit is lowered, because an unprivileged process could not raise the hard one
    // again. SIGXFSZ must be ignored before the limit applies, as its default action ends the
    // process instead of letting write() fail.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        set_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // The limit goes back before the handler, so the low limit is not in force together with the
    // signal's earlier action.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    bool isSet() const { return set_; }

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
    bool set_ = false;
};

TEST_F(FaceConfigFile, ASaveThatRunsOutOfSpaceKeepsTheOldFileWhole)
{
    const QByteArray old = R"({"ota_rf_freq": 2402})";
    const QString file = write(old);
    ASSERT_TRUE(store.setConfig({{"ota_log_dir", std::string(200, 'x')}}));
    bool saved = true;
    {
        // 64 bytes have room for the old 21-byte file but not for the new text, whose log folder
        // alone takes 200. The limit holds for the whole process, gtest's own output to a file
        // included, so the scope ends before the results are checked.
        const FileSizeLimit limit(64);
        ASSERT_TRUE(limit.isSet());
        saved = store.saveToFile(file);
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(read(file), old);
    // QDir::Hidden includes names that start with a dot, so a leftover temporary file of that kind
    // would be listed too.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("settings.json")})
        << "no partial file is left beside it";
    // The same save works once the limit is gone, which ties the earlier failure to the limit and
    // shows that the store kept its values.
    EXPECT_TRUE(store.saveToFile(file));
    EXPECT_TRUE(read(file).contains(std::string(200, 'x').c_str()));
}
#endif

TEST_F(FaceConfigFile, MissingFileFails)
{
    EXPECT_FALSE(store.loadFromFile(path(QStringLiteral("absent.json"))));
}

TEST_F(FaceConfigFile, NullAndWrongTypesAreStoredUnchanged)
{
    write(R"({"language": null, "face": "two", "ota_rf_addr": {"a": 1}, "ota_scan_timeout": [1]})");
    EXPECT_TRUE(store.loadFromFile(path()));
    EXPECT_TRUE(store.getConfig({"language"}).empty());
    // getConfig() leaves null values out, so four keys give three values and the indexes shift:
    // values[0] belongs to face, not to language.
    const auto values = store.getConfig({"language", "face", "ota_rf_addr", "ota_scan_timeout"});
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0], "two");
    EXPECT_EQ(values[1], json({{"a", 1}}));
    EXPECT_EQ(values[2], json::array({1}));

    // A store holding such values still writes a file that loads again.
    ASSERT_TRUE(store.saveToFile(path(QStringLiteral("again.json"))));
    FaceConfigControl other;
    EXPECT_TRUE(other.loadFromFile(path(QStringLiteral("again.json"))));
    // This needs language to be written as null: were it left out, the second store would keep its
    // default 0 and differ.
    EXPECT_EQ(other.face_config_dict(), store.face_config_dict());
}

TEST_F(FaceConfigFile, DuplicateMemberCountsOnceWithItsLastValue)
{
    write(R"({"ota_rf_pow": 3, "ota_rf_pow": -5})");
    EXPECT_TRUE(store.loadFromFile(path()));
    EXPECT_EQ(store.getConfig({"ota_rf_pow"}).at(0), -5);
}

TEST_F(FaceConfigFile, PrefixLimitsWhatIsLoadedAndSaved)
{
    write(R"({"language": 1, "ota_rf_freq": 2450})");
    EXPECT_TRUE(store.loadFromFile(path(), QStringLiteral("ota_")));
    // The file says 1, but language lacks the prefix, so the default 0 stays.
    EXPECT_EQ(store.getConfig({"language"}).at(0), 0);
    EXPECT_EQ(store.getConfig({"ota_rf_freq"}).at(0), 2450);

    // A prefix that matches no key still gives a successful save, of an object without members.
    ASSERT_TRUE(store.saveToFile(path(QStringLiteral("none.json")), QStringLiteral("zzz")));
    EXPECT_EQ(read(path(QStringLiteral("none.json"))), QByteArray("{}"));
}

TEST_F(FaceConfigFile, SaveToAFolderThatDoesNotExistFails)
{
    EXPECT_FALSE(store.saveToFile(dir.filePath(QStringLiteral("no/such/folder/x.json"))));
}

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
// Only Qt 5 lets a test choose the local 8-bit code page.
// A hand-edited file in the system's 8-bit code page.
struct CodePageFile
{
    const char *name;
    const char *codec;
    QByteArray path; // the firmware path's bytes in that code page
    const char *utf8;
};

class FaceConfigCodePage : public FaceConfigFile, public testing::WithParamInterface<CodePageFile>
{
protected:
    // The locale codec is global to the process. It is saved before the ASSERT because gtest runs
    // TearDown even after a fatal failure in SetUp, which would otherwise restore a null pointer.
    void SetUp() override
    {
        previous = QTextCodec::codecForLocale();
        QTextCodec *codec = QTextCodec::codecForName(GetParam().codec);
        ASSERT_NE(codec, nullptr);
        QTextCodec::setCodecForLocale(codec);
    }
    void TearDown() override { QTextCodec::setCodecForLocale(previous); }

    QTextCodec *previous = nullptr;
};

TEST_P(FaceConfigCodePage, BytesThatAreNotUtf8AreReadInTheLocalCodePage)
{
    write("{\r\n    \"ota_pg_file\": \"" + GetParam().path + "\",\r\n    \"ota_rf_freq\": 2402\r\n}");
    EXPECT_TRUE(store.loadFromFile(path()));
    EXPECT_EQ(store.getConfig({"ota_pg_file"}).at(0), std::string(GetParam().utf8));
    EXPECT_EQ(store.getConfig({"ota_rf_freq"}).at(0), 2402);
}

// 0xE9 followed by a dot is not valid UTF-8, so the latin1 row is decoded by the code page and
// comes back as C3 A9. In the utf8 row C3 A9 is already valid; read as Windows-1252 it would turn
// into two characters.
INSTANTIATE_TEST_SUITE_P(
    Table, FaceConfigCodePage,
    testing::Values(CodePageFile{"latin1", "Windows-1252", "fw/caf\xe9.bin", "fw/caf\xc3\xa9.bin"},
                    CodePageFile{"gbk", "GBK", "\xb9\xcc\xbc\xfe/ota.bin",
                                 "\xe5\x9b\xba\xe4\xbb\xb6/ota.bin"},
                    // valid UTF-8 stays UTF-8 whatever the code page
                    CodePageFile{"utf8", "Windows-1252", "fw/caf\xc3\xa9.bin",
                                 "fw/caf\xc3\xa9.bin"}),
    [](const auto &info) { return std::string(info.param.name); });
#else
// Qt 6 reads the local 8-bit code page of Unix as UTF-8: a stray byte is
// replaced, the rest of the file still loads.
TEST_F(FaceConfigFile, BytesThatAreNotUtf8StillLoadTheFile)
{
    write("{\r\n    \"ota_pg_file\": \"fw/caf\xe9.bin\",\r\n    \"ota_rf_freq\": 2402\r\n}");
    EXPECT_TRUE(store.loadFromFile(path()));
    EXPECT_EQ(store.getConfig({"ota_rf_freq"}).at(0), 2402);
}
#endif

struct UnreadableFile
{
    const char *name;
    QByteArray content;
};

class FaceConfigKeepsUnreadable : public FaceConfigFile,
                                  public testing::WithParamInterface<UnreadableFile>
{
};

TEST_P(FaceConfigKeepsUnreadable, SavingOverItKeepsOneCopyFirst)
{
    const QString file = write(GetParam().content);
    const QString copy = FaceConfigControl::badCopyPath(file);
    // Stands where the new copy will go, so the save has to replace an existing file rather than
    // fail or keep the older one.
    write("an older copy", QFileInfo(copy).fileName());
    ASSERT_FALSE(store.loadFromFile(file));

    ASSERT_TRUE(store.saveToFile(file));
    EXPECT_EQ(read(copy), GetParam().content);
    EXPECT_EQ(read(file), QByteArray(kDefaultFile));

    // The copy is made once: saving again keeps it.
    ASSERT_TRUE(store.setConfig({{"ota_rf_freq", 2402}}));
    // The file on disk is readable by now. A save that copied it again would put the default text
    // over the one remaining copy of the unreadable bytes.
    ASSERT_TRUE(store.saveToFile(file));
    EXPECT_EQ(read(copy), GetParam().content);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FaceConfigKeepsUnreadable,
    testing::Values(UnreadableFile{"not_json", "language = 1"},
                    UnreadableFile{"truncated", QByteArray(kDefaultFile).left(120)},
                    UnreadableFile{"top_level_list", R"([{"language": 1}])"},
                    UnreadableFile{"empty_file", ""},
                    UnreadableFile{"deeply_nested", deeplyNested()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FaceConfigFile, SavingOverAFileThatReadMakesNoCopy)
{
    const QString file = write(R"({"ota_rf_freq": 2402})");
    ASSERT_TRUE(store.loadFromFile(file));
    ASSERT_TRUE(store.saveToFile(file));
    EXPECT_FALSE(QFile::exists(FaceConfigControl::badCopyPath(file)));
}

TEST_F(FaceConfigFile, UnreadableFileIsNotOverwrittenWhenNoCopyCanBeMade)
{
    const QString file = write("language = 1");
    ASSERT_FALSE(store.loadFromFile(file));
    // A folder in the copy's place makes the copy impossible.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QFileInfo(FaceConfigControl::badCopyPath(file)).fileName()));
    // Refusing the save is what preserves the bytes here: with no copy made, writing would destroy
    // the last of them.
    EXPECT_FALSE(store.saveToFile(file));
    EXPECT_EQ(read(file), QByteArray("language = 1"));
}

TEST(FaceConfigControl, SetConfigStoresOnlyKnownKeysInPlace)
{
    FaceConfigControl store;
    EXPECT_FALSE(store.setConfig({}));
    EXPECT_FALSE(store.setConfig({{"colour", 1}, {"size", 2}}));
    EXPECT_EQ(store.face_config_dict(), FaceConfigControl::defaults());

    // True means that at least one known key was stored. Unknown keys beside it are dropped
    // without failing the call, whereas an object of unknown keys alone gives false.
    EXPECT_TRUE(store.setConfig({{"colour", 1}, {"ota_rf_freq", 2402}}));
    EXPECT_EQ(store.face_config_dict().size(), 37u); // the 16 keys of the tool, the 13 of the station, the 8 of the records
    // Index 7 is the place ota_rf_freq has in the default file. Assigning a value must not move
    // the key to the end, or saved files would change their order.
    EXPECT_EQ(std::next(store.face_config_dict().begin(), 7).key(), "ota_rf_freq");
    // An unknown name adds no value, so three names give two results.
    EXPECT_EQ(store.getConfig({"ota_rf_freq", "nothing", "face"}), (std::vector<json>{2402, 0}));
}

} // namespace
