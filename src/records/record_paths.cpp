/*
 * Works out the path of the records file and creates neither folder nor file.
 */
#include "record_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString RecordPaths::defaultFile(const QString &program_path)
{
#ifdef Q_OS_WIN
    // A relative program path is resolved against the current directory, so the result there
    // depends on where the program was started.
    const QDir program_dir = QFileInfo(program_path).absoluteDir();
    if (!QFileInfo::exists(program_dir.filePath(QStringLiteral("uninstall.exe"))))
        return program_dir.filePath(QStringLiteral("records/") + QLatin1String(FILE_NAME));
#else
    Q_UNUSED(program_path)
#endif
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(data).filePath(QLatin1String(APP_FOLDER) + QLatin1Char('/') + QLatin1String(FILE_NAME));
}
