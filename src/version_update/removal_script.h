#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The characters a script file may hold: any (UTF-8) for the shell; ASCII for
// a batch file, which cmd reads in the console's code page while programs
// write the ANSI one, and the two agree only on ASCII.
enum class ScriptCharset { Utf8, Ascii };

// The script that removes the old version once the tool has ended: a batch
// file with a one-line delay script on Windows, a shell script elsewhere.
struct RemovalScript
{
    QString path;     // the script file to write and start
    QString workDir;  // the folder that holds the target
    QStringList lines;
    QString lineEnd;
    ScriptCharset charset = ScriptCharset::Utf8;

    QByteArray text() const;
};

// The short (8.3) form of an existing Windows path; empty when it has none.
using ShortPathLookup = std::function<QString(const QString &path)>;

// The lines in `charset`, each ended by `lineEnd`; empty when a character
// is outside it (the shell would read another path).
std::optional<QByteArray> scriptText(const QStringList &lines, const QString &lineEnd, ScriptCharset charset);

// A Windows path the batch file can hold: the path itself, else its short
// form; empty when neither is plain ASCII.
std::optional<QString> batchSafePath(const QString &path, const ShortPathLookup &shortPath);

// "tmp.bat", else "tmp1.bat", "tmp2.bat", ...: the first name not in `folder`.
QString freeScriptName(const QString &folder, const QString &stem, const QString &ext);

// `target` and `batchPath` as Windows paths; `delayName` the delay script's file name.
QStringList batchRemovalLines(int runMode, const QString &target, const QString &delayName,
                              const QString &batchPath);
QStringList shellRemovalLines(int runMode, const QString &target, const QString &scriptPath);

// The script that deletes the program (run mode 1) or its folder (run mode 2);
// none in a development run, for an empty path, for a drive's root folder,
// or on Windows when a path has no form the batch file can hold.
// `shortPath` finds short forms.
std::optional<RemovalScript> planRemovalScript(int runMode, const QString &programPath, bool windows,
                                               const ShortPathLookup &shortPath = {});

bool writeRemovalScript(const RemovalScript &script);
