/*
 * Picks the settings file and the default log folder for one run, then converts the paths kept in
 * the settings to match that choice. forProgram fills the fields and notes in user_folders which
 * branch it took. The path methods read that flag: when it is false, or the path is empty, they
 * hand over to Function, otherwise they work from the settings file's folder.
 */
#include "app_folders.h"

#include "function.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// A build folder holds CMake's cache at its top; the program sits a few levels below.
constexpr int BUILD_TREE_DEPTH = 4;

#ifdef Q_OS_LINUX
// Qt 5 names no state folder: XDG_STATE_HOME, else ~/.local/state.
QString stateHome()
{
    const QString set = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME counts as unset, as the XDG rules ask; otherwise the logs would
    // move with the working folder.
    if (!set.isEmpty() && QDir::isAbsolutePath(set))
        return set;
    return QDir::homePath() + QStringLiteral("/.local/state");
}
#endif

} // namespace

bool AppFolders::inBuildTree(const QString &program_path)
{
    QDir dir = QFileInfo(program_path).absoluteDir();
    // Looks in the program's own folder and up to three parents: for /b/src/app/prog that is
    // /b/src/app, /b/src, /b and /.
    for (int level = 0; level < BUILD_TREE_DEPTH; ++level) {
        if (QFileInfo::exists(dir.filePath(QStringLiteral("CMakeCache.txt"))))
            return true;
        if (!dir.cdUp())
            break;
    }
    return false;
}

AppFolders AppFolders::forProgram(const QString &program_path, const QString &settings_name)
{
    AppFolders folders;
    folders.settings_file = settings_name;
#ifdef Q_OS_LINUX
    if (program_path.isEmpty() || inBuildTree(program_path))
        return folders;
    folders.user_folders = true;
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    folders.settings_file = QDir(config).filePath(QString::fromLatin1(APP_FOLDER) + QLatin1Char('/') + settings_name);
    folders.default_log_dir = QDir(stateHome()).filePath(QString::fromLatin1(APP_FOLDER) + QLatin1Char('/') +
                                                         QString::fromLatin1(LOG_FOLDER));
#else
    Q_UNUSED(program_path)
#endif
    return folders;
}

QString AppFolders::baseDir() const
{
    return user_folders ? QFileInfo(settings_file).absolutePath() : QString();
}

QString AppFolders::absPath(const QString &path) const
{
    if (!user_folders || path.isEmpty())
        return Function::getAbsPath(path);
    return QDir::toNativeSeparators(QDir::cleanPath(QDir(baseDir()).absoluteFilePath(path)));
}

QString AppFolders::relPath(const QString &path) const
{
    if (!user_folders || path.isEmpty())
        return Function::getRelPath(path);
    const QDir base(baseDir());
    const QString relative = base.relativeFilePath(base.absoluteFilePath(path));
    if (QDir::isAbsolutePath(relative))
        return path;
    // The base folder itself becomes "." because an empty text would read as no path.
    return QDir::toNativeSeparators(relative.isEmpty() ? QStringLiteral(".") : relative);
}

bool AppFolders::makeSettingsFolder() const
{
    // mkpath also creates missing parents and succeeds when the folder already exists.
    return QDir().mkpath(QFileInfo(settings_file).absolutePath());
}
