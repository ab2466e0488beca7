#pragma once

#include <QString>

// Unpacking of a downloaded update archive.
struct UnzipResult
{
    bool isZip = false;   // false: nothing was touched
    bool ok = false;      // every entry extracted
    QString programFile;  // the last top-level program entry, empty if none
};

// Extracts every entry below `folder` (the archive's own folder when empty).
// Entry names lose drive letters, leading separators and "." and ".." parts;
// symbolic links are skipped; an entry that would still land outside the
// folder fails the whole unpacking. What was extracted before a failure stays.
UnzipResult unzipUpdateArchive(const QString &archive, const QString &folder);
