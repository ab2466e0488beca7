/*
 * Runs VersionUpdate against a loopback HTTP server and a temporary folder, and checks both its
 * return values and the files left behind. A download takes two calls in order: getServerVersion
 * reads the version and the file address from the server's reply, then dowloadServerVersion
 * fetches that address into a given folder, under a name made from product and version. The tests
 * therefore set up the server's routes before they call the client. A refused or broken download
 * must leave no file of its own.
 */
#include "loopback_http_server.h"
#include "version_update.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

const QByteArray kQueryPath = "/software/version.php";
// Routes are set by path alone, while the recorded request includes the query string; hence the
// two constants.
const QByteArray kQuery = "/software/version.php?api=1&name=Vestrel2_4gOTA&ini=1";
// What a download of version 9000 is saved as, whatever its address says.
const QString kSavedName = QStringLiteral("Vestrel 2.4G OTA V0.0.009.zip");

class VersionUpdateClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        update.setTimeouts(3000, 3000);
        update.setServerUrl(server.url(kQuery));
    }

    void serveReply(const QByteArray &body) { server.route(kQueryPath, {200, body}); }

    // Makes the server offer `response` at `path` and the client know its address.
    bool offerDownload(const QByteArray &path, const HttpResponse &response)
    {
        server.route(path, response);
        // The version is 9000 here, which is why downloads are expected as kSavedName. The query
        // runs at once because the client learns the file's address from this reply; time-outs set
        // after this call affect just the download.
        serveReply("version=9000\nfileurl=" + server.url(path).toUtf8());
        return update.getServerVersion();
    }

    QString savedPath(const QString &name) const { return QDir(dir.path()).filePath(name); }

    LoopbackHttpServer server;
    VersionUpdate update;
    QTemporaryDir dir;
};

// A refused reply leaves version 0 and an empty address, even when one of the two lines was good:
// the client takes both or neither.
struct ReplyCase
{
    const char *name;
    QByteArray body;
    bool ok;
    std::int64_t version;
    QString fileurl;
};

class VersionReplyTest : public VersionUpdateClientTest, public ::testing::WithParamInterface<ReplyCase>
{
};

TEST_P(VersionReplyTest, ParsesTheReplyLines)
{
    const ReplyCase &c = GetParam();
    serveReply(c.body);
    EXPECT_EQ(update.getServerVersion(), c.ok);
    EXPECT_EQ(update.getVersion(), c.version);
    EXPECT_EQ(update.getDownloadUrl(), c.fileurl);
    EXPECT_EQ(server.requests(), QStringList{QString::fromUtf8(kQuery)});
}

// The key is the trimmed text before the equals sign, and a later line overrides an earlier one.
// In LineStartingWithEqualsSkipped the key is empty, so the address is missing and the whole reply
// fails. 99999999999 does not fit 32 bits but passes; 99999999999999999999 is above the 64-bit
// maximum of 9223372036854775807 and fails. The bytes FF and FE never occur in UTF-8, so that
// reply is refused although its version line is fine.
INSTANTIATE_TEST_SUITE_P(
    Replies, VersionReplyTest,
    ::testing::Values(
        ReplyCase{"VersionFirst", "version=9000\nfileurl=http://h/v.zip\n", true, 9000, "http://h/v.zip"},
        ReplyCase{"FileurlFirst", "fileurl=http://h/v.zip\nversion=9000", true, 9000, "http://h/v.zip"},
        ReplyCase{"SpacesAroundEqualsAndLine", "  version =  9000 \r\n\t fileurl= http://h/v.zip  \r\n", true,
                  9000, "http://h/v.zip"},
        ReplyCase{"LaterLineWins", "version=1\nfileurl=http://h/a.zip\nversion=9000\nfileurl=http://h/b.zip", true,
                  9000, "http://h/b.zip"},
        ReplyCase{"OtherKeysIgnored", "name=x\nversion=9000\nnote\nfileurl=http://h/v.zip", true, 9000,
                  "http://h/v.zip"},
        ReplyCase{"LineStartingWithEqualsSkipped", "=fileurl=http://h/v.zip\nversion=9000", false, 0, ""},
        ReplyCase{"NoFileurl", "version=9000\n", false, 0, ""},
        ReplyCase{"VersionBeyond32Bits", "version=99999999999\nfileurl=http://h/v.zip", true, 99999999999,
                  "http://h/v.zip"},
        ReplyCase{"VersionBeyond64Bits", "version=99999999999999999999\nfileurl=http://h/v.zip", false, 0, ""},
        ReplyCase{"NonIntegerVersion", "version=9000a\nfileurl=http://h/v.zip", false, 0, ""},
        ReplyCase{"NegativeVersion", "version=-1\nfileurl=http://h/v.zip", false, 0, ""},
        ReplyCase{"NoVersion", "fileurl=http://h/v.zip", false, 0, ""},
        ReplyCase{"NotUtf8", "version=9000\nfileurl=http://h/\xff\xfe.zip", false, 0, ""}),
    [](const ::testing::TestParamInfo<ReplyCase> &info) { return std::string(info.param.name); });

// With a compressed body, Content-Length would count compressed bytes and not match the size of
// the unpacked file, so both requests ask for the identity encoding. The two heads are the query
// and the download.
TEST_F(VersionUpdateClientTest, QueryAndDownloadAskForTheBodyAsItIs)
{
    ASSERT_TRUE(offerDownload("/files/new.zip", {200, "archive"}));
    ASSERT_TRUE(update.dowloadServerVersion(dir.path()));
    const QList<QByteArray> heads = server.requestHeads();
    ASSERT_EQ(heads.size(), 2);
    for (const QByteArray &head : heads)
        EXPECT_TRUE(head.toLower().contains("\r\naccept-encoding: identity")) << head.constData();
}

TEST_F(VersionUpdateClientTest, QueryWithStatus404Fails)
{
    // The body is a valid reply, so the refusal can come just from the status.
    server.route(kQueryPath, {404, "version=9000\nfileurl=http://h/v.zip"});
    EXPECT_FALSE(update.getServerVersion());
    EXPECT_EQ(update.getVersion(), 0);
}

TEST_F(VersionUpdateClientTest, QueryOfASilentServerGivesUpAfterItsTimeOut)
{
    HttpResponse silent;
    silent.silent = true;
    server.route(kQueryPath, silent);
    update.setTimeouts(300, 300);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(update.getServerVersion());
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST_F(VersionUpdateClientTest, QueryWithoutAServerFails)
{
    LoopbackHttpServer *gone = new LoopbackHttpServer;
    const QString url = gone->url(kQuery);
    delete gone;
    update.setServerUrl(url);
    EXPECT_FALSE(update.getServerVersion());
}

TEST_F(VersionUpdateClientTest, QueryFollowsRedirectsOnlyToWebAddresses)
{
    serveReply("version=9000\nfileurl=http://h/v.zip");
    server.route("/moved", {302, {}, {{"Location", server.url(kQuery).toUtf8()}}});
    server.route("/to-file", {302, {}, {{"Location", "file:///etc/hostname"}}});

    update.setServerUrl(server.url("/moved"));
    EXPECT_TRUE(update.getServerVersion());
    update.setServerUrl(server.url("/to-file"));
    EXPECT_FALSE(update.getServerVersion());
}

TEST_F(VersionUpdateClientTest, QueryToAnAddressThatIsNotHttpIsNotSent)
{
    update.setServerUrl(QStringLiteral("file:///etc/hostname"));
    EXPECT_FALSE(update.getServerVersion());
}

// The warnings written while it lives.
class WarningCapture
{
public:
    // qInstallMessageHandler returns the handler it replaces; keeping it lets the destructor put
    // it back. Nested captures therefore have to end in the reverse order of their start.
    WarningCapture() { previous_ = qInstallMessageHandler(&WarningCapture::handle); }
    ~WarningCapture() { qInstallMessageHandler(previous_); }
    // Qt takes a plain function as handler, with no object passed along, so the lines live in a
    // static list. The list outlasts the capture, and a test has to clear it first.
    static QStringList &lines()
    {
        static QStringList captured;
        return captured;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        if (type == QtWarningMsg)
            lines() << text;
    }
    QtMessageHandler previous_ = nullptr;
};

// The 1536 bytes are handled in blocks of 1024, so the reports are 1024 and then 1536 of 1536. The
// callback throws each time after noting its numbers; the client has to catch that, log a warning
// and go on, which gives two reports, two warnings and a complete file.
TEST_F(VersionUpdateClientTest, DownloadStreamsBlocksAndReportsProgress)
{
    WarningCapture warnings;
    WarningCapture::lines().clear();
    const QByteArray body(1536, 'x');
    ASSERT_TRUE(offerDownload("/files/new.zip", {200, body}));
    std::vector<std::pair<qint64, qint64>> reports;
    EXPECT_TRUE(update.dowloadServerVersion(dir.path(), [&](std::int64_t size, std::int64_t count) {
        reports.emplace_back(size, count);
        throw std::runtime_error("a failing report does not stop the download");
    }));
    const std::vector<std::pair<qint64, qint64>> expected{{1536, 1024}, {1536, 1536}};
    EXPECT_EQ(reports, expected);
    EXPECT_EQ(WarningCapture::lines().filter(QStringLiteral("a failing report does not stop the download")).size(), 2)
        << WarningCapture::lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(update.getDownloadFile(), savedPath(kSavedName));
    QFile file(update.getDownloadFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), body);
}

TEST_F(VersionUpdateClientTest, DownloadReplacesAnEarlierDownloadOfTheSameVersion)
{
    QFile old(savedPath(kSavedName));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(5000, 'o'));
    old.close();
    ASSERT_TRUE(offerDownload("/files/new.zip", {200, "fresh"}));
    EXPECT_TRUE(update.dowloadServerVersion(dir.path()));
    EXPECT_EQ(QFileInfo(savedPath(kSavedName)).size(), 5);
}

TEST_F(VersionUpdateClientTest, DownloadIsNamedAfterTheProductAndTheAnnouncedVersion)
{
    update.setProductName(QStringLiteral("Other Tool"));
    ASSERT_TRUE(offerDownload("/files/new.zip", {200, "archive"}));
    EXPECT_EQ(update.downloadName(), QStringLiteral("Other Tool V0.0.009.zip"));
    ASSERT_TRUE(update.dowloadServerVersion(dir.path()));
    EXPECT_EQ(update.getDownloadFile(), savedPath(QStringLiteral("Other Tool V0.0.009.zip")));
}

// Whatever file the address names, the user's file of that name stays as it
// was and the download lands under the tool's own name.
class FileUrlNameTest : public VersionUpdateClientTest, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(FileUrlNameTest, NeverNamesTheFileWritten)
{
    const QByteArray path = GetParam();
    // fileName() drops the folders and the query and decodes percent signs: /files/big.zip?mode=x
    // gives big.zip, and %20 becomes a space. A client that trusted the address would write to
    // this name, so the user's file is placed there.
    const QString users = savedPath(QUrl(QString::fromUtf8(path)).fileName());
    QFile file(users);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("the user's own file");
    file.close();
    // The route is set without the query string, so the part from the question mark on is cut off
    // here but stays in the announced address.
    server.route(path.left(path.indexOf('?') < 0 ? path.size() : path.indexOf('?')), {200, "archive"});
    serveReply("version=9000\nfileurl=" + server.url(path).toUtf8());
    ASSERT_TRUE(update.getServerVersion());

    ASSERT_TRUE(update.dowloadServerVersion(dir.path()));
    EXPECT_EQ(update.getDownloadFile(), savedPath(kSavedName));
    // The listing must hold these two names and nothing else, hidden files included, so a leftover
    // temporary file fails the test too. The list is sorted because entryList is asked for name
    // order.
    QStringList expected{QFileInfo(users).fileName(), kSavedName};
    expected.sort();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), expected);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("the user's own file"));
    file.close();

    update.deleteDownloadFile();
    EXPECT_TRUE(QFileInfo::exists(users));
}

INSTANTIATE_TEST_SUITE_P(Addresses, FileUrlNameTest,
                         ::testing::Values("/files/.profile", "/files/Qt5Core.dll", "/files/big.zip?mode=x",
                                           "/files/Vestrel%202.4G%20OTA.temp"));

struct RedirectCase
{
    const char *name;
    // Where the redirect leads, with %1 for the server's port.
    const char *location;
    bool followed;
};

class RedirectTest : public VersionUpdateClientTest, public ::testing::WithParamInterface<RedirectCase>
{
};

TEST_P(RedirectTest, StaysOnTheSchemeAndHostOfTheAddress)
{
    const QByteArray location = QString::fromLatin1(GetParam().location).arg(server.port()).toUtf8();
    server.route("/files/real.zip", {200, "archive"});
    ASSERT_TRUE(offerDownload("/files/moved.zip", {302, {}, {{"Location", location}}}));
    EXPECT_EQ(update.dowloadServerVersion(dir.path()), GetParam().followed);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), GetParam().followed ? 1 : 0);

    server.route(kQueryPath, {200, "version=9000\nfileurl=http://h/v.zip"});
    // The same target is tried for the version query: the path of real.zip is replaced by the
    // query's, so scheme and host stay as the table gives them.
    server.route("/moved-query", {302, {}, {{"Location", QString::fromLatin1(GetParam().location)
                                                             .arg(server.port())
                                                             .replace(QStringLiteral("/files/real.zip"),
                                                                      QString::fromUtf8(kQuery))
                                                             .toUtf8()}}});
    update.setServerUrl(server.url("/moved-query"));
    EXPECT_EQ(update.getServerVersion(), GetParam().followed);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, RedirectTest,
    ::testing::Values(RedirectCase{"SameHost", "http://127.0.0.1:%1/files/real.zip", true},
                      RedirectCase{"RelativePath", "/files/real.zip", true},
                      RedirectCase{"OtherHost", "http://localhost:%1/files/real.zip", false},
                      RedirectCase{"OtherScheme", "https://127.0.0.1:%1/files/real.zip", false}),
    [](const ::testing::TestParamInfo<RedirectCase> &info) { return std::string(info.param.name); });

TEST_F(VersionUpdateClientTest, DownloadWithStatus404LeavesNoFile)
{
    ASSERT_TRUE(offerDownload("/files/new.zip", {404, "missing"}));
    EXPECT_FALSE(update.dowloadServerVersion(dir.path()));
    EXPECT_TRUE(update.getDownloadFile().isEmpty());
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(VersionUpdateClientTest, DownloadWithoutContentLengthFailsWithoutAFile)
{
    HttpResponse noLength{200, QByteArray(2048, 'x')};
    // Without the length there is no total to report progress against and no way to tell a
    // complete body from a cut one.
    noLength.contentLength = false;
    ASSERT_TRUE(offerDownload("/files/new.zip", noLength));
    EXPECT_FALSE(update.dowloadServerVersion(dir.path()));
    EXPECT_TRUE(update.getDownloadFile().isEmpty());
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(VersionUpdateClientTest, StalledDownloadFailsAndLeavesNoFile)
{
    HttpResponse stalled{200, QByteArray(4096, 'x')};
    // The server stops after 2048 of 4096 bytes, more than one 1024-byte block, so the failure
    // comes with part of the file already transferred.
    stalled.stallAfter = 2048;
    ASSERT_TRUE(offerDownload("/files/new.zip", stalled));
    update.setTimeouts(3000, 400);
    EXPECT_FALSE(update.dowloadServerVersion(dir.path()));
    EXPECT_TRUE(update.getDownloadFile().isEmpty());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

class UnsafeFileUrlTest : public VersionUpdateClientTest, public ::testing::WithParamInterface<const char *>
{
};

// The download goes into inner, so a name that climbs out with .. would land in the outer
// temporary folder, where the listing shows it.
TEST_P(UnsafeFileUrlTest, IsRefusedAndWritesNothing)
{
    QDir(dir.path()).mkpath(QStringLiteral("inner"));
    const QString inner = savedPath(QStringLiteral("inner"));
    server.route("/files/evil.zip", {200, "evil"});
    serveReply("version=9000\nfileurl=" + server.url(GetParam()).toUtf8());
    ASSERT_TRUE(update.getServerVersion());
    EXPECT_FALSE(update.dowloadServerVersion(inner));
    EXPECT_TRUE(update.getDownloadFile().isEmpty());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"inner"});
    EXPECT_TRUE(QDir(inner).isEmpty());
}

// Some names turn into path parts only after decoding: %2F is a slash, %2e%2e is .., and %5C is a
// backslash, a separator on Windows. The first address has no file name at all.
INSTANTIATE_TEST_SUITE_P(Names, UnsafeFileUrlTest,
                         ::testing::Values("/files/", "/files/.", "/files/..", "/files/..%2Fevil.zip",
                                           "/files/%2e%2e", "/files/..%5Cevil.zip"));

TEST_F(VersionUpdateClientTest, DownloadFromAnAddressThatIsNotHttpFails)
{
    // The query accepts this address as text; the scheme is refused later, by the download.
    serveReply("version=9000\nfileurl=file:///etc/hostname");
    ASSERT_TRUE(update.getServerVersion());
    EXPECT_FALSE(update.dowloadServerVersion(dir.path()));
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(VersionUpdateClientTest, RenameKeepsTheFolderAndReplacesAnExistingFile)
{
    ASSERT_TRUE(offerDownload("/files/new.zip", {200, "archive"}));
    ASSERT_TRUE(update.dowloadServerVersion(dir.path()));
    const QString before = update.getDownloadFile();

    // A rename to the present name must change nothing; removing the target first would delete the
    // download itself.
    update.renameDownloadFile(kSavedName);
    EXPECT_EQ(update.getDownloadFile(), before);

    QFile existing(savedPath(QStringLiteral("Vestrel 2.4G OTA V0.0.009.pack.zip")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("older");
    existing.close();
    update.renameDownloadFile(QStringLiteral("Vestrel 2.4G OTA V0.0.009.pack.zip"));
    EXPECT_EQ(update.getDownloadFile(), existing.fileName());
    EXPECT_FALSE(QFileInfo::exists(before));
    QFile renamed(existing.fileName());
    ASSERT_TRUE(renamed.open(QIODevice::ReadOnly));
    EXPECT_EQ(renamed.readAll(), QByteArray("archive"));
}

TEST_F(VersionUpdateClientTest, OpenDownloadFileDirShowsOnlyAnExistingFile)
{
    QStringList shown;
    // Records the paths instead of showing them on screen, so the test can tell no call from one
    // call.
    update.setFileShower([&](const QString &path) {
        shown << path;
        return true;
    });
    update.openDownloadFileDir();
    EXPECT_TRUE(shown.isEmpty());

    ASSERT_TRUE(offerDownload("/files/new.zip", {200, "archive"}));
    ASSERT_TRUE(update.dowloadServerVersion(dir.path()));
    update.openDownloadFileDir();
    EXPECT_EQ(shown, QStringList{update.getDownloadFile()});
}

TEST(VersionUpdateTextTest, VersionNumbersReadAsDigitGroups)
{
    const std::vector<std::pair<std::int64_t, QString>> table{
        {8000, "0.0.008"},        {9000, "0.0.009"}, {1001005, "0.1.001.005"}, {10020003, "1.0.020.003"},
        {0, "0.0.000"}, {99999999999, "9.9.999.999"}};
    VersionUpdate update;
    for (const auto &[number, text] : table)
        EXPECT_EQ(update.getVersionStr(number), text) << number;
    EXPECT_EQ(update.getVersionStr(), QStringLiteral("0.0.000"));
    EXPECT_EQ(update.getVersionStr(-5), QString());
}

} // namespace
