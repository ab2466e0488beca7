/*
 * Builds a small installation in a temporary folder, a loopback server that offers version 9000
 * and a controller that believes it is version 8000. Tests change the served archive or the run
 * mode and then call runDownload, which queries the server, starts the transfer and runs events
 * until the expected number of boxes was seen. The controller owns the fake system, and the
 * fixture keeps a plain pointer to it for reading the recorded calls.
 */
#pragma once

#include "loopback_http_server.h"
#include "update_fixtures.h"
#include "update_os.h"
#include "version_update_control.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace update_test {

inline const QByteArray kQueryPath = "/software/version.php";
inline const QByteArray kArchivePath = "/files/Vestrel_2.4G_OTA_V0.0.009.zip";
inline const QString kArchiveName = QStringLiteral("Vestrel_2.4G_OTA_V0.0.009.zip");
// What the tool names a download of version 9000, whatever its address says.
inline const QString kDownloadName = QStringLiteral("Vestrel 2.4G OTA V0.0.009.zip");
// The program of version 9000 as its archive names it.
inline const QString kNewProgram = QStringLiteral("Vestrel 2.4G OTA V0.0.009");
inline constexpr std::int64_t kServerVersion = 9000;
// Unix mode of a regular file (0100000) with the permissions 0755, so the unpacked program can be
// executed.
inline constexpr std::uint32_t kProgramMode = 0100755;

enum RunMode { Development = 0, Single = 1, Package = 2 };

// The controller against a loopback update server offering version 9000.
// The installation lies in <root>/install/app, which is also the working folder.
class UpdateControlTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("install/app")));
        parent = QDir(root.path()).filePath(QStringLiteral("install"));
        app = QDir(parent).filePath(QStringLiteral("app"));
        old_cwd = QDir::currentPath();
        QDir::setCurrent(app);

        server.route(kQueryPath, {200, "version=9000\nfileurl=" + server.url(kArchivePath).toUtf8()});
        owner.show();
        control = std::make_unique<VersionUpdateControl>(&owner, 1, QStringLiteral("Vestrel 2.4G OTA"), 8000,
                                                         server.url(kQueryPath));
        auto system = std::make_unique<TestUpdateSystem>();
        system->setTrust("Vestrel", key.publicKeyHex());
        // The pointer is taken before the move below empties the local variable, which hides the
        // member of the same name.
        this->system = system.get();
        control->setSystem(std::move(system));
        control->update.setTimeouts(5000, 5000);
        // Must come after setSystem, because setRunMode writes the program path through the system
        // pointer.
        setRunMode(Single);
    }

    void TearDown() override
    {
        // The controller goes first, while the server, the owner and the folders still exist; the
        // system pointer dangles from here on. The working folder is left before root removes it,
        // since some platforms cannot delete a current folder.
        control.reset();
        QDir::setCurrent(old_cwd);
    }

    // Nothing removes the marker file again, so a test that has chosen Package cannot go back to
    // another mode.
    void setRunMode(RunMode mode)
    {
        const QString name = mode == Development ? QStringLiteral("vestrel-ota") : QStringLiteral("Vestrel 2.4G OTA.exe");
        system->program_path = QDir(app).filePath(name);
        if (mode == Package) {
            QFile marker(QDir(app).filePath(QStringLiteral("base_library.zip")));
            ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        }
    }

    // A package update may delete the whole app folder, so its download has to lie outside, in the
    // parent.
    QString downloadFolder(RunMode mode) const { return mode == Single ? app : parent; }

    // The archive bytes of `entries`.
    QByteArray zipBytes(const QList<ZipEntry> &entries)
    {
        const QString built = QDir(root.path()).filePath(QStringLiteral("built.zip"));
        // EXPECT is used because ASSERT returns without a value and so cannot stand in a function
        // that returns bytes.
        EXPECT_TRUE(writeZip(built, entries));
        QFile file(built);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        file.remove();
        return bytes;
    }

    void serveArchive(const QList<ZipEntry> &entries) { server.route(kArchivePath, {200, zipBytes(entries)}); }

    QByteArray programBytes() const { return "new program " + QByteArray(2000, 'n'); }

    // The program's signature as a release signs it for `version`.
    QByteArray releaseSignature(const QByteArray &program, std::int64_t version = kServerVersion) const
    {
        // The version is part of the signed message, so a signature made for one version does not
        // fit the same program under another.
        return key.sign(QByteArray::fromStdString(platform::signedMessagePrefix(version)) + program);
    }

    // A release of version 9000: the program and its signature.
    QList<ZipEntry> signedRelease(std::uint32_t programMode = kProgramMode) const
    {
        const QByteArray program = programBytes();
        // The order matters to tests that replace an entry by index: 0 is the program, 1 its
        // signature.
        return {{kNewProgram, program, programMode}, {kNewProgram + ".sig", releaseSignature(program)}};
    }

    void serveSignedProgram() { serveArchive(signedRelease()); }

    // Queries the server, then runs a download as a check dialog button would.
    void runDownload(bool isUpdate, BoxAnswerer &answerer, int boxes)
    {
        ASSERT_TRUE(control->update.getServerVersion());
        control->_setStartDownload(isUpdate);
        ASSERT_TRUE(waitUntil([&] { return answerer.boxes.size() >= boxes; }))
            << answerer.titles().join(',').toStdString();
    }

    QTemporaryDir root;
    QString parent;
    QString app;
    QString old_cwd;
    LoopbackHttpServer server;
    TestSigningKey key;
    QWidget owner;
    std::unique_ptr<VersionUpdateControl> control;
    TestUpdateSystem *system = nullptr;
};

} // namespace update_test
