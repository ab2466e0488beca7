#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The updater's rules for text that comes from outside: the server's reply,
// the download address and the entry names of an archive. Pure: any thread.

struct VersionReply
{
    int version = 0;
    QString fileurl;
};

// The reply's "version" and "fileurl" lines, each written key = value; other
// lines are ignored and a later line wins. Empty when the body is not UTF-8,
// the version is not a whole number of 0 or more, or either key is missing.
std::optional<VersionReply> parseVersionReply(const QByteArray &body);

// The file name a download address gives: the text after its last "/" or
// "\". Empty when that name could mean anything but a file inside the target
// folder (empty, "." or "..", or a separator once percent-decoded).
QString downloadFileName(const QString &address);

// The entry's path relative to the output folder after dropping a drive,
// leading separators and "." and ".." parts; empty when nothing is left.
QString sanitizedEntryPath(const QString &entryName);
