/*
 * Hands the updater's requests to the platform functions, turning Qt strings into standard ones on
 * the way. The signer that verifyProgram checks against starts as the one in the build settings
 * and holds until setTrust replaces it.
 */
#include "update_system.h"

#include "desktop_os.h"
#include "update_os.h"
#include "vestrel_build_settings.h"

#include <QCoreApplication>
#include <QDir>

bool showFileInManager(const QString &path)
{
    return platform::showInFileManager(QDir::toNativeSeparators(path).toStdString());
}

UpdateSystem::UpdateSystem()
    : publisher_(vestrel::build::kSignPublisher)
    , public_key_hex_(vestrel::build::kSignPublicKey)
{
}

QString UpdateSystem::programPath() const
{
    return QCoreApplication::applicationFilePath();
}

bool UpdateSystem::verifyProgram(const QString &program, std::int64_t version) const
{
    return platform::verifyProgramSignature(program.toStdString(), {publisher_, public_key_hex_}, version);
}

QString UpdateSystem::shortPath(const QString &path) const
{
    return QString::fromStdString(platform::shortPathOf(path.toStdString()));
}

bool UpdateSystem::startProgram(const QString &program)
{
    return platform::startProgram(program.toStdString());
}

bool UpdateSystem::startScript(const QString &script, const QString &workDir)
{
    return platform::startHiddenScript(script.toStdString(), workDir.toStdString());
}

bool UpdateSystem::showFile(const QString &path)
{
    return showFileInManager(path);
}

// The two strings are not locked, and verifyProgram reads them on the controller's worker thread,
// so set them while no update job is running.
void UpdateSystem::setTrust(const std::string &publisher, const std::string &publicKeyHex)
{
    publisher_ = publisher;
    public_key_hex_ = publicKeyHex;
}
