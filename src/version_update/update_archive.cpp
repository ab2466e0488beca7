#include "update_archive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QTemporaryDir>

#include <zip.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr int kReadBlockBytes = 64 * 1024;
// Unix file types and permissions sit in the high half of the external attributes.
constexpr int kUnixModeShift = 16;
constexpr std::uint32_t kFileTypeMask = 0170000;
constexpr std::uint32_t kSymlinkType = 0120000;
constexpr std::uint32_t kAnyExecuteBits = 0111;

using ZipHandle = std::unique_ptr<zip_t, decltype(&zip_discard)>;
using ZipFileHandle = std::unique_ptr<zip_file_t, decltype(&zip_fclose)>;

std::uint32_t unixModeOf(zip_t *zip, zip_uint64_t index)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip, index, 0, &opsys, &attributes) != 0 || opsys != ZIP_OPSYS_UNIX)
        return 0;
    return attributes >> kUnixModeShift;
}

struct Entry
{
    zip_uint64_t index = 0;
    QString name;
    QString relative;  // below the output folder; empty: skipped
    bool isDir = false;
    bool executable = false;
    std::int64_t size = 0;
};

// The archive's entries as it states them; false when it cannot be listed.
bool listEntries(zip_t *zip, QList<Entry> &entries)
{
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    if (count < 0)
        return false;
    for (zip_int64_t i = 0; i < count; ++i) {
        Entry entry;
        entry.index = zip_uint64_t(i);
        const char *rawName = zip_get_name(zip, entry.index, ZIP_FL_ENC_GUESS);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (!rawName || zip_stat_index(zip, entry.index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
            return false;
        entry.name = QString::fromUtf8(rawName);
        constexpr auto kLargest = std::numeric_limits<std::int64_t>::max();
        entry.size = stat.size > zip_uint64_t(kLargest) ? kLargest : std::int64_t(stat.size);
        const std::uint32_t mode = unixModeOf(zip, entry.index);
        entry.executable = (mode & kAnyExecuteBits) != 0;
        entry.isDir = entry.name.endsWith(QLatin1Char('/')) || entry.name.endsWith(QLatin1Char('\\'));
        // Links are never created: one could point an entry outside.
        if ((mode & kFileTypeMask) != kSymlinkType)
            entry.relative = sanitizedEntryPath(entry.name);
        entries << entry;
        if (entries.size() > kMaxArchiveEntries)
            return true;
    }
    return true;
}

QList<ArchiveEntryInfo> statedSizes(const QList<Entry> &entries)
{
    QList<ArchiveEntryInfo> infos;
    for (const Entry &entry : entries)
        infos << ArchiveEntryInfo{entry.name, entry.size};
    return infos;
}

// Every folder on the way from `root` to the entry is a real folder or not
// there yet, and the entry itself is no folder: nothing existing can lead
// the write elsewhere. Runs before anything is created.
bool wayIsClear(const QString &root, const Entry &entry)
{
    const QStringList parts = entry.relative.split(QLatin1Char('/'));
    QString path = root;
    for (int i = 0; i < parts.size(); ++i) {
        path += QLatin1Char('/') + parts.at(i);
        const QFileInfo info(path);
        const bool last = i == parts.size() - 1;
        if (info.isSymLink())
            return last && !entry.isDir;  // a link in the file's own place is replaced
        if (!info.exists())
            return true;
        if (info.isDir() != (!last || entry.isDir))
            return false;
    }
    return true;
}

// The umask's permissions of a file just created, without group or other
// write; readers may also run it when the entry is executable.
void settlePermissions(const QString &path, bool executable)
{
    QFileDevice::Permissions permissions = QFile::permissions(path);
    permissions &= ~(QFileDevice::WriteGroup | QFileDevice::WriteOther);
    if (executable) {
        if (permissions & QFileDevice::ReadOwner)
            permissions |= QFileDevice::ExeOwner | QFileDevice::ExeUser;
        if (permissions & QFileDevice::ReadGroup)
            permissions |= QFileDevice::ExeGroup;
        if (permissions & QFileDevice::ReadOther)
            permissions |= QFileDevice::ExeOther;
    }
    QFile::setPermissions(path, permissions);
}

// Copies the entry out, never more than it states nor than the budget left.
bool extractFile(zip_t *zip, const Entry &entry, const QString &target, std::int64_t &budget)
{
    ZipFileHandle in(zip_fopen_index(zip, entry.index, 0), &zip_fclose);
    if (!in)
        return false;
    // A link of that name is replaced, not followed.
    if (QFileInfo(target).isSymLink() && !QFile::remove(target))
        return false;
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(kReadBlockBytes, Qt::Uninitialized);
    std::int64_t written = 0;
    for (;;) {
        // libzip checks the entry's CRC when it reaches its end.
        const zip_int64_t n = zip_fread(in.get(), block.data(), zip_uint64_t(block.size()));
        if (n < 0)
            return false;
        if (n == 0)
            break;
        written += n;
        if (written > entry.size || n > budget)
            return false;
        budget -= n;
        if (out.write(block.constData(), n) != n)
            return false;
    }
    if (!out.flush())
        return false;
    out.close();
    settlePermissions(target, entry.executable);
    return true;
}

// One file moved into place; what it replaced waits in `aside` until the end.
struct Placed
{
    QString target;
    QString aside;
};

// Puts back what the install replaced, newest first.
void rollBack(const std::vector<Placed> &placed)
{
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
        QFile::remove(it->target);
        if (!it->aside.isEmpty())
            QFile::rename(it->aside, it->target);
    }
}

} // namespace

UnzipResult unzipUpdateArchive(const QString &archive, const QString &folder)
{
    UnzipResult result;
    int error = 0;
    ZipHandle zip(zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &error), &zip_discard);
    if (!zip)
        return result;
    result.isZip = true;

    QList<Entry> entries;
    if (!listEntries(zip.get(), entries) || !archiveWithinLimits(statedSizes(entries), QFileInfo(archive).size()))
        return result;
    const QString outDir = QDir::cleanPath(
        QDir::current().absoluteFilePath(folder.isEmpty() ? QFileInfo(archive).absolutePath() : folder));
    for (const Entry &entry : entries) {
        if (!entry.relative.isEmpty() && !wayIsClear(outDir, entry))
            return result;
    }
    if (!QDir().mkpath(outDir))
        return result;

    std::int64_t budget = kMaxUnpackedBytes;
    for (const Entry &entry : entries) {
        if (entry.relative.isEmpty())
            continue;
        const QString target = outDir + QLatin1Char('/') + entry.relative;
        const QString parent = entry.isDir ? target : QFileInfo(target).absolutePath();
        // Earlier entries may have changed the way; it is checked again before each folder is made.
        if (!wayIsClear(outDir, entry) || !QDir().mkpath(parent))
            return result;
        if (!entry.isDir && !extractFile(zip.get(), entry, target, budget))
            return result;
    }
    result.ok = true;
    return result;
}

InstallResult installUpdateArchive(const QString &archive, const QString &folder, const UpdateArchiveRule &rule,
                                   const StagedProgramCheck &check)
{
    InstallResult result;
    {
        int error = 0;
        ZipHandle zip(zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &error), &zip_discard);
        if (!zip)
            return result;
        QList<Entry> entries;
        if (!listEntries(zip.get(), entries)) {
            result.outcome = InstallOutcome::Damaged;
            return result;
        }
        const QList<ArchiveEntryInfo> sizes = statedSizes(entries);
        // Decided on what the archive states, before a byte is unpacked.
        if (!archiveWithinLimits(sizes, QFileInfo(archive).size()) || !updateEntriesAccepted(sizes, rule)) {
            result.outcome = InstallOutcome::Refused;
            return result;
        }
    }

    result.outcome = InstallOutcome::Damaged;
    const QString destination = QDir::cleanPath(QDir::current().absoluteFilePath(folder));
    // Inside the destination, so the final moves stay on one file system.
    QTemporaryDir staging(destination + QStringLiteral("/.vestrel-update-XXXXXX"));
    if (!staging.isValid())
        return result;
    const UnzipResult unzipped = unzipUpdateArchive(archive, staging.path());
    if (!unzipped.ok)
        return result;

    const QString stagedProgram = QDir(staging.path()).filePath(rule.programName);
    if (!QFileInfo(stagedProgram).isFile()) {
        result.outcome = InstallOutcome::Refused;
        return result;
    }
    // A zip made without Unix modes carries no execute bit; the program is
    // there to be started, so it gets one before it is checked and moved.
    settlePermissions(stagedProgram, true);
    if (!QFileInfo(stagedProgram).isExecutable())
        return result;
    if (!check || !check(stagedProgram)) {
        result.outcome = InstallOutcome::Refused;
        return result;
    }

    QStringList names;
    if (rule.detachedSignature)
        names << rule.programName + QStringLiteral(".sig");
    names << rule.programName;
    std::vector<Placed> placed;
    for (const QString &name : names) {
        Placed step{QDir(destination).filePath(name), {}};
        const QFileInfo existing(step.target);
        // A folder of that name is the operator's, never moved away.
        if (existing.isDir() && !existing.isSymLink()) {
            rollBack(placed);
            return result;
        }
        if (existing.exists() || existing.isSymLink()) {
            step.aside = QDir(staging.path()).filePath(name + QStringLiteral(".replaced"));
            if (!QFile::rename(step.target, step.aside)) {
                rollBack(placed);
                return result;
            }
        }
        if (!QFile::rename(QDir(staging.path()).filePath(name), step.target)) {
            if (!step.aside.isEmpty())
                QFile::rename(step.aside, step.target);
            rollBack(placed);
            return result;
        }
        placed.push_back(step);
    }
    result.outcome = InstallOutcome::Installed;
    result.programFile = QDir::toNativeSeparators(QDir(destination).filePath(rule.programName));
    return result;
}
