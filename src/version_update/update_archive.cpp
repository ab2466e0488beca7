#include "update_archive.h"

#include "update_os.h"
#include "update_rules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <memory>

namespace {

constexpr int kReadBlockBytes = 64 * 1024;
// Unix file types and permissions sit in the high half of the external attributes.
constexpr int kUnixModeShift = 16;
constexpr std::uint32_t kFileTypeMask = 0170000;
constexpr std::uint32_t kSymlinkType = 0120000;
constexpr std::uint32_t kPermissionMask = 0777;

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

// Below `root` after resolving links that already exist on disk.
bool staysBelow(const QString &root, const QString &path)
{
    const QString realRoot = QFileInfo(root).canonicalFilePath();
    const QString realPath = QFileInfo(path).canonicalFilePath();
    return !realRoot.isEmpty() && !realPath.isEmpty() &&
           (realPath == realRoot || realPath.startsWith(realRoot + QLatin1Char('/')));
}

// The entry's Unix permission bits (owner, group, other) as Qt's flags.
QFileDevice::Permissions permissionsOf(std::uint32_t mode)
{
    static const struct { std::uint32_t bit; QFileDevice::Permission flag; } table[] = {
        {0400, QFileDevice::ReadOwner}, {0200, QFileDevice::WriteOwner}, {0100, QFileDevice::ExeOwner},
        {0040, QFileDevice::ReadGroup}, {0020, QFileDevice::WriteGroup}, {0010, QFileDevice::ExeGroup},
        {0004, QFileDevice::ReadOther}, {0002, QFileDevice::WriteOther}, {0001, QFileDevice::ExeOther},
    };
    QFileDevice::Permissions permissions;
    for (const auto &row : table) {
        if (mode & row.bit)
            permissions |= row.flag;
    }
    return permissions | QFileDevice::ReadUser | QFileDevice::WriteUser;
}

bool extractFile(zip_t *zip, zip_uint64_t index, const QString &target)
{
    ZipFileHandle entry(zip_fopen_index(zip, index, 0), &zip_fclose);
    if (!entry)
        return false;
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(kReadBlockBytes, Qt::Uninitialized);
    for (;;) {
        // libzip checks the entry's CRC when it reaches its end.
        const zip_int64_t n = zip_fread(entry.get(), block.data(), zip_uint64_t(block.size()));
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (out.write(block.constData(), n) != n)
            return false;
    }
    return out.flush();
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

    const QString outDir = QDir::cleanPath(
        QDir::current().absoluteFilePath(folder.isEmpty() ? QFileInfo(archive).absolutePath() : folder));
    if (!QDir().mkpath(outDir))
        return result;

    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = zip_uint64_t(i);
        const char *rawName = zip_get_name(zip.get(), index, ZIP_FL_ENC_GUESS);
        if (!rawName)
            return result;
        const QString name = QString::fromUtf8(rawName);
        const std::uint32_t mode = unixModeOf(zip.get(), index);
        if ((mode & kFileTypeMask) == kSymlinkType)
            continue;
        const QString relative = sanitizedEntryPath(name);
        if (relative.isEmpty())
            continue;
        const QString target = outDir + QLatin1Char('/') + relative;
        const bool isDir = name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\'));
        const QString parent = isDir ? target : QFileInfo(target).absolutePath();
        if (!QDir().mkpath(parent) || !staysBelow(outDir, parent))
            return result;
        if (isDir)
            continue;
        // An existing link at the target would let the write land elsewhere.
        if (QFileInfo(target).isSymLink() && !QFile::remove(target))
            return result;
        if (!extractFile(zip.get(), index, target))
            return result;
        if (mode != 0)
            QFile::setPermissions(target, permissionsOf(mode & kPermissionMask));
        if (!relative.contains(QLatin1Char('/')) && platform::isUpdateProgramEntry(relative.toStdString(), mode))
            result.programFile = QDir::toNativeSeparators(target);
    }
    result.ok = true;
    return result;
}
