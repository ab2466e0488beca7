/*
 * Plans and writes a script that keeps trying to delete the old program, or its whole folder, for
 * a fixed number of passes and then deletes itself. planRemovalScript picks the target, the work
 * folder and free file names, then hands them to the batch or the shell line builder. The result
 * carries its lines, line end and charset, which scriptText turns into bytes when
 * writeRemovalScript stores them. The batch form names its delay script without a folder, so it
 * has to run with workDir as the current directory.
 */
#include "removal_script.h"

#include "function.h"
#include "update_os.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace {

constexpr int kDeleteAttempts = 200;

// A "%" would start a variable inside the batch file.
QString batchQuoted(QString path)
{
    path.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + path + QLatin1Char('"');
}

// Within single quotes the shell reads everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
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

// Text outside the charset comes back as an empty array, which writeRemovalScript takes as
// failure.
QByteArray RemovalScript::text() const
{
    return scriptText(lines, lineEnd, charset).value_or(QByteArray());
}

std::optional<QByteArray> scriptText(const QStringList &lines, const QString &lineEnd, ScriptCharset charset)
{
    const QString text = lines.join(lineEnd) + lineEnd;
    if (charset == ScriptCharset::Utf8)
        return text.toUtf8();
    // A code page replaces what it lacks, often with "?", a wildcard to "del".
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii)
        return std::nullopt;
    return text.toLatin1();
}

std::optional<QString> batchSafePath(const QString &path, const ShortPathLookup &shortPath)
{
    const QString lineEnd = QStringLiteral("\r\n");
    if (scriptText({path}, lineEnd, ScriptCharset::Ascii))
        return path;
    // An empty function must not be called, and a short form may itself hold characters outside
    // ASCII, so it goes through the same test.
    const QString shortForm = shortPath ? shortPath(path) : QString();
    if (!shortForm.isEmpty() && scriptText({shortForm}, lineEnd, ScriptCharset::Ascii))
        return shortForm;
    return std::nullopt;
}

QString freeScriptName(const QString &folder, const QString &stem, const QString &ext)
{
    const QDir dir(folder);
    QString name = stem + ext;
    // A dangling link is taken too: writing the script would follow it.
    for (int n = 1; dir.exists(name) || QFileInfo(dir.filePath(name)).isSymLink(); ++n)
        name = stem + QString::number(n) + ext;
    return name;
}

QStringList batchRemovalLines(int runMode, const QString &target, const QString &delayName,
                              const QString &batchPath)
{
    const QString remove = runMode == Function::FolderPackage ? QStringLiteral("        rmdir /S /Q %path%")
                                                               : QStringLiteral("        del %path%");
    // The quotes become part of the variable's value, so each later %path% stays one argument even
    // with spaces. QString::arg fills only %1, so %%i reaches the batch file intact.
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
    // The folder gets one more try after the loop's last wait.
    if (runMode == Function::FolderPackage)
        lines << remove;
    lines << QStringLiteral("del ") + delayName << QStringLiteral("del ") + batchQuoted(batchPath)
          << QStringLiteral("exit");
    return lines;
}

// While the target stays, 200 passes of 0.1 s wait about 20 s in all; once it is gone, the
// remaining passes neither delete nor sleep.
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

std::optional<RemovalScript> planRemovalScript(int runMode, const QString &programPath, bool windows,
                                               const ShortPathLookup &shortPath)
{
    if (runMode != Function::SingleExecutable && runMode != Function::FolderPackage)
        return std::nullopt;
    if (programPath.isEmpty())
        return std::nullopt;
    const QFileInfo program(programPath);
    const QString target =
        runMode == Function::FolderPackage ? program.absolutePath() : program.absoluteFilePath();
    // A program lying directly in a root folder would make that root the folder to delete.
    if (target.isEmpty() || (runMode == Function::FolderPackage && QDir(target).isRoot()))
        return std::nullopt;

    RemovalScript script;
    // For /opt/tool/app, a folder package has the target /opt/tool and the work folder /opt, so
    // the script lies outside what it removes. A single executable has /opt/tool/app and
    // /opt/tool.
    script.workDir = QFileInfo(target).absolutePath();
    const QDir work(script.workDir);
    if (windows) {
        script.charset = ScriptCharset::Ascii;
        const QString delay = freeScriptName(script.workDir, QStringLiteral("t"), QStringLiteral(".vbs"));
        const QString batchName = freeScriptName(script.workDir, QStringLiteral("tmp"), QStringLiteral(".bat"));
        script.path = work.filePath(batchName);
        // The batch file does not exist yet: its folder's safe form takes its place.
        const auto safeTarget = batchSafePath(windowsPath(target), shortPath);
        const auto safeWork = batchSafePath(windowsPath(script.workDir), shortPath);
        if (!safeTarget || !safeWork)
            return std::nullopt;
        script.lineEnd = QStringLiteral("\r\n");
        const QString separator = safeWork->endsWith(QLatin1Char('\\')) ? QString() : QStringLiteral("\\");
        script.lines = batchRemovalLines(runMode, *safeTarget, delay, *safeWork + separator + batchName);
        if (!scriptText(script.lines, script.lineEnd, script.charset))
            return std::nullopt;
    } else {
        // The name is settled before the lines are built, since the script's last rm names its own
        // file.
        script.path = work.filePath(freeScriptName(script.workDir, QStringLiteral("tmp"), QStringLiteral(".sh")));
        script.lines = shellRemovalLines(runMode, target, script.path);
        script.lineEnd = QStringLiteral("\n");
    }
    return script;
}

bool writeRemovalScript(const RemovalScript &script)
{
    // QSaveFile puts the file in place only on commit, so an early return or a short write leaves
    // no partial script at that path.
    QSaveFile file(script.path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray text = script.text();
    if (text.isEmpty())
        return false;
    return file.write(text) == text.size() && file.commit();
}
