#pragma once

#include "update_rules.h"

#include <QString>

#include <functional>

// Unpacking of a downloaded update archive.
struct UnzipResult
{
    bool isZip = false;  // false: nothing was touched
    bool ok = false;     // every entry extracted
};

// Extracts every entry below `folder` (the archive's own folder when empty).
// Entry names lose drive letters, leading separators and "." and ".." parts;
// symbolic links are skipped. Before anything is created the whole archive is
// checked: its stated sizes against the archive limits, and every entry's
// way down for existing links or files that would lead it elsewhere; either
// fails the unpacking untouched. Files get the umask's permissions without
// group or other write; an entry with an execute bit stays executable.
// What was extracted before a later failure stays.
UnzipResult unzipUpdateArchive(const QString &archive, const QString &folder);

enum class InstallOutcome {
    NotAnArchive,  // not a zip archive: nothing was touched
    Damaged,       // could not be unpacked or written: nothing outside staging changed
    Refused,       // not what an update must be, or not trusted: nothing outside staging changed
    Installed,
};

struct InstallResult
{
    InstallOutcome outcome = InstallOutcome::NotAnArchive;
    QString programFile;  // the installed program, when installed
};

// True when the staged program may be installed.
using StagedProgramCheck = std::function<bool(const QString &stagedProgram)>;

// Installs an update archive into `folder` all or nothing: the archive must
// hold exactly what `rule` asks for within the archive limits; it is unpacked
// into a private staging folder inside `folder`, the staged program is made
// executable and must pass `check`, and only then are the files moved into place (files of the same
// names are replaced, and put back should a move fail). The staging folder
// is removed in every case.
InstallResult installUpdateArchive(const QString &archive, const QString &folder, const UpdateArchiveRule &rule,
                                   const StagedProgramCheck &check);
