#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QTextCodec;

// The script that removes the old version once the tool has ended: a batch
// file with a one-line delay script on Windows, a shell script elsewhere.
struct RemovalScript
{
    QString path;     // the script file to write and start
    QString workDir;  // the folder that holds the target
    QStringList lines;
    QString lineEnd;
    const QTextCodec *codec = nullptr;  // the batch file's 8-bit code page; UTF-8 when none

    QByteArray text() const;
};

// The short (8.3) form of an existing Windows path; empty when it has none.
using ShortPathLookup = std::function<QString(const QString &path)>;

// The lines in `codec`, each ended by `lineEnd`; empty when a character
// would not survive the code page (the shell would read another path).
std::optional<QByteArray> scriptText(const QStringList &lines, const QString &lineEnd, const QTextCodec *codec);

// A Windows path the batch file can hold in `codec`: the path itself, else
// its short form; empty when neither survives the code page.
std::optional<QString> batchSafePath(const QString &path, const QTextCodec *codec, const ShortPathLookup &shortPath);

// "tmp.bat", else "tmp1.bat", "tmp2.bat", ...: the first name not in `folder`.
QString freeScriptName(const QString &folder, const QString &stem, const QString &ext);

// `target` and `batchPath` as Windows paths; `delayName` the delay script's file name.
QStringList batchRemovalLines(int runMode, const QString &target, const QString &delayName,
                              const QString &batchPath);
QStringList shellRemovalLines(int runMode, const QString &target, const QString &scriptPath);

// The script that deletes the program (run mode 1) or its folder (run mode 2);
// none in a development run, for an empty path, for a drive's root folder,
// or on Windows when a path has no form the batch file's code page holds.
// `codec` is that code page (the system's when none); `shortPath` finds short forms.
std::optional<RemovalScript> planRemovalScript(int runMode, const QString &programPath, bool windows,
                                               const QTextCodec *codec = nullptr,
                                               const ShortPathLookup &shortPath = {});

bool writeRemovalScript(const RemovalScript &script);
