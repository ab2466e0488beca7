/*
 * Drives the update controller through version checks, downloads and installations, with a
 * loopback server as the remote side. A download test usually sets the server's reply, creates a
 * BoxAnswerer and only then starts the work, so that a box is read and answered from the event
 * loop that waitUntil keeps turning. The outcome is read from the recorded box texts, the files
 * below the temporary folder, the calls noted by the fake system and whether the owner window is
 * still visible.
 */
#include "update_control_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace update_test;

TEST_F(UpdateControlTest, StartUpCheckAsksOnlyForANewerVersion)
{
    struct Case
    {
        QByteArray reply;
        int status;
        int boxes;
    };
    const Case cases[] = {{"version=9000\nfileurl=http://h/a.zip", 200, 1},
                          {"version=8000\nfileurl=http://h/a.zip", 200, 0},
                          {"", 503, 0}};
    // The signal comes from the check thread, where a spy would record it.
    int reports = 0;
    // With the controller as context object, Qt delivers the signal in the controller's thread
    // while waitUntil handles events, so the plain counter needs no lock.
    QObject::connect(control.get(), &VersionUpdateControl::version_check_ret, control.get(), [&] { ++reports; });
    for (const Case &c : cases) {
        server.route(kQueryPath, {c.status, c.reply});
        // A fresh answerer per case keeps the box count per case: 9000 is newer than the installed
        // 8000 and gives one box, an equal 8000 and a failed query give none.
        BoxAnswerer answerer({QStringLiteral("No")});
        const int before = reports;
        control->startCheckVersion();
        ASSERT_TRUE(waitUntil([&] { return reports > before; }));
        ASSERT_EQ(answerer.boxes.size(), c.boxes) << c.reply.constData();
        if (c.boxes) {
            const BoxAnswerer::Box &box = answerer.boxes.front();
            EXPECT_EQ(box.title, QStringLiteral("Version update"));
            EXPECT_EQ(box.text, QStringLiteral("<font color=#646400 size=4>Found an updated version</font><br>"
                                               "Version number: <font color=#0000FF size=4>0.0.009</font><br>"
                                               "<font color=#FF6400 size=4>Do you want to update?</font>"));
            EXPECT_TRUE(box.question);
        }
    }
    EXPECT_EQ(control->progressDialog(), nullptr) << "No starts no download";
}

TEST_F(UpdateControlTest, QuestionsUseTheChineseButtonsOutsideEnglish)
{
    control->_setParam(0);
    ASSERT_TRUE(control->update.getServerVersion());
    BoxAnswerer answerer({QStringLiteral("否(N)")});
    // No wait follows, so the box must have been answered by the time this call returns.
    control->_checkVersionResult(true, 1);
    ASSERT_EQ(answerer.boxes.size(), 1);
    EXPECT_EQ(answerer.boxes.front().title, QStringLiteral("版本更新"));
    QStringList buttons = answerer.boxes.front().buttons;
    // The button order depends on the platform's style, so the texts are sorted before they are
    // compared.
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("否(N)"), QStringLiteral("是(Y)")}));
}

// Units step by 1024: 1536 / 1024 gives 1.5 KB, 1000 / 1024 = 0.9765625 is rounded to 0.977 KB,
// and 1048576 = 1024 * 1024 is already shown as 1 MB. Zero bytes give an empty text.
TEST(DownloadSizeTextTest, KilobytesThenMegabytes)
{
    EXPECT_EQ(VersionUpdateControl::downloadSizeText(0), QString());
    EXPECT_EQ(VersionUpdateControl::downloadSizeText(1536), QStringLiteral("1.5 KB"));
    EXPECT_EQ(VersionUpdateControl::downloadSizeText(1000), QStringLiteral("0.977 KB"));
    EXPECT_EQ(VersionUpdateControl::downloadSizeText(1048576), QStringLiteral("1 MB"));
    EXPECT_EQ(VersionUpdateControl::downloadSizeText(2097152), QStringLiteral("2 MB"));
}

class PlainDownloadTest : public UpdateControlTest, public ::testing::WithParamInterface<std::pair<RunMode, QString>>
{
};

TEST_P(PlainDownloadTest, NamesTheArchiveAfterTheVersionInItsRunModesFolder)
{
    const auto [mode, name] = GetParam();
    setRunMode(mode);
    server.route(kArchivePath, {200, QByteArray(1536, 'z')});
    const QString expected = QDir(downloadFolder(mode)).filePath(name);
    // A file of 14 bytes already holds the expected name, so the size check for 1536 below also
    // shows that a new download replaces an older one.
    QFile older(expected);
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.write("older download");
    older.close();

    // Ok closes the result box; Yes answers the question after it and leads to the showFile call
    // checked below.
    BoxAnswerer answerer({QStringLiteral("Ok"), QStringLiteral("Yes")});
    runDownload(false, answerer, 2);
    EXPECT_EQ(answerer.titles(), (QStringList{"Download", "View downloaded file"}));
    EXPECT_EQ(answerer.boxes.front().text, QStringLiteral("<font color=#00C800 size=4>Download successful!</font>"));
    EXPECT_EQ(control->update.getDownloadFile(), expected);
    EXPECT_EQ(QFileInfo(expected).size(), 1536);
    EXPECT_FALSE(QFileInfo::exists(QDir(downloadFolder(mode)).filePath(kArchiveName)));
    EXPECT_EQ(system->shown_files, QStringList{expected});

    UpdateProgressDlg *strip = control->progressDialog();
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->leftLabel()->text(), QStringLiteral("Download"));
    EXPECT_EQ(strip->rightLabel()->text(), QStringLiteral("1.5 KB"));
    EXPECT_EQ(strip->bar()->value(), 100);
    EXPECT_FALSE(strip->isVisible());
    EXPECT_TRUE(owner.isVisible());
}

// Development and Single expect the same name in different folders, as downloadFolder gives the
// parent for the first and app for the second. Package also uses the parent but has .pack before
// the extension.
INSTANTIATE_TEST_SUITE_P(
    RunModes, PlainDownloadTest,
    ::testing::Values(std::make_pair(Development, QStringLiteral("Vestrel 2.4G OTA V0.0.009.zip")),
                      std::make_pair(Single, QStringLiteral("Vestrel 2.4G OTA V0.0.009.zip")),
                      std::make_pair(Package, QStringLiteral("Vestrel 2.4G OTA V0.0.009.pack.zip"))));

TEST_F(UpdateControlTest, FailedDownloadShowsTheFailureAndLeavesNoFile)
{
    server.route(kArchivePath, {404, "gone"});
    BoxAnswerer answerer;
    runDownload(true, answerer, 1);
    EXPECT_EQ(answerer.boxes.front().text,
              QStringLiteral("<font color=#C80000 size=4>Download failed, version update failed!</font>"));
    EXPECT_FALSE(QFileInfo::exists(QDir(app).filePath(kArchiveName)));
    EXPECT_TRUE(owner.isVisible());
}

struct UpdateCase
{
    // Becomes the suffix of the test name, so it must be unique and hold only letters, digits or
    // underscores.
    const char *name;
    RunMode mode;
    const char *answer;  // to the delete question, or the plain OK
    bool script;
};

class SignedUpdateTest : public UpdateControlTest, public ::testing::WithParamInterface<UpdateCase>
{
};

TEST_P(SignedUpdateTest, StartsTheVerifiedProgramAndClosesTheTool)
{
    const UpdateCase &c = GetParam();
    setRunMode(c.mode);
    serveSignedProgram();
    BoxAnswerer answerer({QString::fromUtf8(c.answer)});
    runDownload(true, answerer, 1);
    ASSERT_TRUE(waitUntil([&] { return !owner.isVisible(); }));

    const QString program = QDir(downloadFolder(c.mode)).filePath(kNewProgram);
    EXPECT_EQ(system->started_programs, QStringList{program});
    EXPECT_TRUE(QFileInfo(program).isExecutable());
    EXPECT_TRUE(QFileInfo::exists(program + ".sig"));
    EXPECT_FALSE(QFileInfo::exists(QDir(downloadFolder(c.mode)).filePath(kArchiveName)));
    EXPECT_EQ(answerer.boxes.front().question, c.mode != Development);
    EXPECT_TRUE(answerer.boxes.front().text.startsWith(
        QStringLiteral("<font color=#00C800 size=4>Download successful, version update complete!</font>")));
    ASSERT_EQ(system->started_scripts.size(), c.script ? 1 : 0);
    if (c.script) {
        const QString script = system->started_scripts.front();
        EXPECT_TRUE(QFileInfo::exists(script));
        QFile text(script);
        ASSERT_TRUE(text.open(QIODevice::ReadOnly));
        // A package is removed as a whole folder, a single program as its one file. The fake
        // system only records the script, so nothing is deleted and the script can still be read
        // here.
        const QString target = c.mode == Package ? app : system->program_path;
        EXPECT_TRUE(QString::fromLocal8Bit(text.readAll()).contains(QStringLiteral("target='") + target + "'"));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, SignedUpdateTest,
                         ::testing::Values(UpdateCase{"DevelopmentRunNeverAsksToDelete", Development, "Ok", false},
                                           UpdateCase{"SingleProgramDeletedOnYes", Single, "Yes", true},
                                           UpdateCase{"SingleProgramKeptOnNo", Single, "No", false},
                                           UpdateCase{"PackageFolderDeletedOnYes", Package, "Yes", true}),
                         [](const ::testing::TestParamInfo<UpdateCase> &info) { return std::string(info.param.name); });

TEST_F(UpdateControlTest, WronglySignedProgramIsNeitherStartedNorInstalled)
{
    QList<ZipEntry> release = signedRelease();
    // Entry 1 is the signature. The replacement comes from the same key but covers other bytes, so
    // the signer fits and only the signed content does not.
    release[1].data = releaseSignature("some other program");
    serveArchive(release);
    BoxAnswerer answerer({QStringLiteral("Yes")});
    runDownload(true, answerer, 1);
    // The condition is never true, so this only runs events for 200 ms, time for a late program
    // start or a second box to show up.
    waitUntil([] { return false; }, 200);
    ASSERT_EQ(answerer.boxes.size(), 1);
    EXPECT_EQ(answerer.boxes.front().text,
              QStringLiteral("<font color=#C80000 size=4>Download failed, version update failed!</font>"));
    EXPECT_TRUE(system->started_programs.isEmpty());
    EXPECT_TRUE(system->started_scripts.isEmpty());
    EXPECT_TRUE(owner.isVisible());
    EXPECT_FALSE(QFileInfo::exists(QDir(app).filePath(kNewProgram)));
}

TEST_F(UpdateControlTest, DamagedArchiveIsKeptAndCanBeShown)
{
    // The reply starts like a zip entry but holds no archive, so the download succeeds and only
    // the unpacking fails.
    server.route(kArchivePath, {200, "PK\x03\x04 but nothing of a zip archive"});
    BoxAnswerer answerer({QStringLiteral("Ok"), QStringLiteral("Yes")});
    runDownload(true, answerer, 2);
    EXPECT_EQ(answerer.boxes.front().text, QStringLiteral("<font color=#00C800 size=4>Download success!</font><br>"
                                                          "<font color=#C80000 size=4>Unzip failed!</font>"));
    const QString archive = QDir(app).filePath(kDownloadName);
    EXPECT_TRUE(QFileInfo::exists(archive));
    EXPECT_EQ(system->shown_files, QStringList{archive});
    EXPECT_TRUE(system->started_programs.isEmpty());
    EXPECT_TRUE(owner.isVisible());
}

TEST_F(UpdateControlTest, UpdateEndToEndFromTheHelpMenuCheck)
{
    serveSignedProgram();
    // What the main window's Help menu does.
    control->_setParam(1);
    control->startCheckView();
    VersionUpdateDlg *dlg = control->checkDialog();
    ASSERT_NE(dlg, nullptr);
    // Clicking a disabled button does nothing, so the test has to wait until the check has enabled
    // it.
    ASSERT_TRUE(waitUntil([&] { return dlg->updateButton()->isEnabled(); }));

    BoxAnswerer answerer({QStringLiteral("Yes")});
    dlg->updateButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !owner.isVisible(); }));
    EXPECT_EQ(answerer.titles(), QStringList{"Version update"});
    EXPECT_EQ(system->started_programs, QStringList{QDir(app).filePath(kNewProgram)});
    EXPECT_EQ(system->started_scripts.size(), 1);
    EXPECT_EQ(control->progressDialog()->leftLabel()->text(), QStringLiteral("Download updates"));
}

TEST_F(UpdateControlTest, ClosingDuringACheckOrADownloadNeitherHangsNorCrashes)
{
    // With timeouts of 60 s neither transfer ends by itself during the test, so closing within 5 s
    // means that both were cut off.
    control->update.setTimeouts(60000, 60000);
    HttpResponse silent;
    silent.silent = true;
    HttpResponse stalled{200, QByteArray(100000, 's')};
    stalled.stallAfter = 5000;
    server.route(kArchivePath, stalled);
    // This direct query must run before the query path turns silent below, or it would wait for
    // its timeout.
    ASSERT_TRUE(control->update.getServerVersion());
    server.route(kQueryPath, silent);

    // A box would only show if a transfer ended early; it must not hold the test.
    BoxAnswerer answerer;
    control->_setStartDownload(true);
    // The direct query was the first request, the download is the second and the check below the
    // third. The counts show that each has reached the server before the controller is destroyed.
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() >= 2; }));
    control->startCheckView();
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() >= 3; }));
    waitUntil([] { return false; }, 100);
    EXPECT_TRUE(answerer.boxes.isEmpty());

    const QPointer<VersionUpdateDlg> dlg = control->checkDialog();
    const QPointer<UpdateProgressDlg> strip = control->progressDialog();
    ASSERT_TRUE(dlg && strip);
    QElapsedTimer clock;
    clock.start();
    control.reset();
    EXPECT_LT(clock.elapsed(), 5000);
    // Objects passed to deleteLater are freed when their deferred delete event is handled. No
    // event loop runs at this point, so these events are sent by hand before the pointers are
    // checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(dlg);
    EXPECT_FALSE(strip);
    EXPECT_TRUE(owner.isVisible());
}

} // namespace
