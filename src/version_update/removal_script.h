#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The script that removes the old version once the tool has ended: a batch
// file with a one-line delay script on Windows, a shell script elsewhere.
struct RemovalScript
{
    QString path;     // the script file to write and start
    QString workDir;  // the folder that holds the target
    QStringList lines;
    QString lineEnd;

    QByteArray text() const;
};

// "tmp.bat", else "tmp1.bat", "tmp2.bat", ...: the first name not in `folder`.
QString freeScriptName(const QString &folder, const QString &stem, const QString &ext);

// `target` and `batchPath` as Windows paths; `delayName` the delay script's file name.
QStringList batchRemovalLines(int runMode, const QString &target, const QString &delayName,
                              const QString &batchPath);
QStringList shellRemovalLines(int runMode, const QString &target, const QString &scriptPath);

// The script that deletes the program (run mode 1) or its folder (run mode 2);
// none in a development run, for an empty path or for a drive's root folder.
std::optional<RemovalScript> planRemovalScript(int runMode, const QString &programPath, bool windows);

bool writeRemovalScript(const RemovalScript &script);
