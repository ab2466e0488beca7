#include "removal_script.h"

#include "function.h"
#include "update_os.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace {

constexpr int kDeleteAttempts = 200;

// A "%" would start a variable inside the batch file.
QString batchQuoted(QString path)
{
    path.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + path + QLatin1Char('"');
}

QString shellQuoted(QString text)
{
    text.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

QString windowsPath(QString path)
{
    return path.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

} // namespace

QByteArray RemovalScript::text() const
{
    // The shell reads the system's 8-bit code page.
    return (lines.join(lineEnd) + lineEnd).toLocal8Bit();
}

QString freeScriptName(const QString &folder, const QString &stem, const QString &ext)
{
    const QDir dir(folder);
    QString name = stem + ext;
    for (int n = 1; dir.exists(name); ++n)
        name = stem + QString::number(n) + ext;
    return name;
}

QStringList batchRemovalLines(int runMode, const QString &target, const QString &delayName,
                              const QString &batchPath)
{
    const QString remove = runMode == Function::FolderPackage ? QStringLiteral("        rmdir /S /Q %path%")
                                                               : QStringLiteral("        del %path%");
    QStringList lines{
        QStringLiteral("@echo off"),
        QStringLiteral("set path=") + batchQuoted(target),
        QStringLiteral("echo Wscript.sleep 100 > ") + delayName,
        QStringLiteral("for /l %%i in (1,1,%1) do (").arg(kDeleteAttempts),
        QStringLiteral("    if exist %path% ("),
        remove,
        QStringLiteral("        if exist %path% call ") + delayName,
        QStringLiteral("    )"),
        QStringLiteral(")"),
    };
    if (runMode == Function::FolderPackage)
        lines << remove;
    lines << QStringLiteral("del ") + delayName << QStringLiteral("del ") + batchQuoted(batchPath)
          << QStringLiteral("exit");
    return lines;
}

QStringList shellRemovalLines(int runMode, const QString &target, const QString &scriptPath)
{
    const QString remove = runMode == Function::FolderPackage ? QStringLiteral("rm -rf -- \"$target\"")
                                                               : QStringLiteral("rm -f -- \"$target\"");
    QStringList lines{
        QStringLiteral("#!/bin/sh"),
        QStringLiteral("target=") + shellQuoted(target),
        QStringLiteral("i=0"),
        QStringLiteral("while [ \"$i\" -lt %1 ]; do").arg(kDeleteAttempts),
        QStringLiteral("    if [ -e \"$target\" ]; then"),
        QStringLiteral("        ") + remove,
        QStringLiteral("        if [ -e \"$target\" ]; then sleep 0.1; fi"),
        QStringLiteral("    fi"),
        QStringLiteral("    i=$((i + 1))"),
        QStringLiteral("done"),
    };
    if (runMode == Function::FolderPackage)
        lines << remove;
    lines << QStringLiteral("rm -f -- ") + shellQuoted(scriptPath) << QStringLiteral("exit 0");
    return lines;
}

std::optional<RemovalScript> planRemovalScript(int runMode, const QString &programPath, bool windows)
{
    if (runMode != Function::SingleExecutable && runMode != Function::FolderPackage)
        return std::nullopt;
    if (programPath.isEmpty())
        return std::nullopt;
    const QFileInfo program(programPath);
    const QString target =
        runMode == Function::FolderPackage ? program.absolutePath() : program.absoluteFilePath();
    if (target.isEmpty() || (runMode == Function::FolderPackage && QDir(target).isRoot()))
        return std::nullopt;

    RemovalScript script;
    script.workDir = QFileInfo(target).absolutePath();
    const QDir work(script.workDir);
    if (windows) {
        const QString delay = freeScriptName(script.workDir, QStringLiteral("t"), QStringLiteral(".vbs"));
        script.path = work.filePath(freeScriptName(script.workDir, QStringLiteral("tmp"), QStringLiteral(".bat")));
        // cmd reads the batch file in the 8-bit code page: names it lacks go in their short form.
        const auto safe = [](const QString &path) {
            return QString::fromStdString(platform::codePageSafePath(path.toStdString()));
        };
        const QString batch = QDir(safe(script.workDir)).filePath(QFileInfo(script.path).fileName());
        script.lines = batchRemovalLines(runMode, windowsPath(safe(target)), delay, windowsPath(batch));
        script.lineEnd = QStringLiteral("\r\n");
    } else {
        script.path = work.filePath(freeScriptName(script.workDir, QStringLiteral("tmp"), QStringLiteral(".sh")));
        script.lines = shellRemovalLines(runMode, target, script.path);
        script.lineEnd = QStringLiteral("\n");
    }
    return script;
}

bool writeRemovalScript(const RemovalScript &script)
{
    QSaveFile file(script.path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray text = script.text();
    return file.write(text) == text.size() && file.commit();
}
