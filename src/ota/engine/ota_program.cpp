/*
 * Keeps a firmware image in memory with its digest, size and modification time, and hands it out
 * raw or filled up to whole sectors. load and reload both read through loadLocked, which replaces
 * the stored image only once the new one has been read in full. Public methods that touch the
 * fields take the mutex; the private helpers expect it to be held already, because a std::mutex
 * must not be locked twice by one thread.
 */
#include "ota_program.h"

#include "list_index.h"
#include "ota_command.h"
#include "ota_device_control.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// Seconds since the epoch with a millisecond fraction; empty when the file is missing or has no
// valid time.
std::optional<double> modificationTime(const QString &path)
{
    const QFileInfo info(QDir::current().absoluteFilePath(path));
    if (!info.exists())
        return std::nullopt;
    const QDateTime time = info.lastModified();
    if (!time.isValid())
        return std::nullopt;
    return time.toMSecsSinceEpoch() / 1000.0;
}

} // namespace

long long OtaProgram::maxImageBytes(int sector, int tran_size)
{
    if (sector <= 0 || tran_size <= 0)
        return 0;
    // The sector count travels in one byte, the packet index in two; the
    // aligned image must fit both.
    const long long by_sectors = static_cast<long long>(OtaCommand::MAX_SECTOR_NUM) * sector;
    // Dividing and multiplying by the sector rounds down to whole sectors. With 1000 packets of 20
    // bytes and 4096-byte sectors, 20000 bytes hold 4 sectors, so the limit is 16384.
    const long long by_packets = static_cast<long long>(OtaDeviceControl::MAX_PACKET_NUM) * tran_size / sector * sector;
    return std::min(by_sectors, by_packets);
}

long long OtaProgram::maxFileBytes()
{
    // Only the sector count limits the size here, as no packet size is known; the list of sector
    // sizes must not be empty.
    const int largest = *std::max_element(SettingsSchema::SECTOR_SIZES.begin(), SettingsSchema::SECTOR_SIZES.end());
    return static_cast<long long>(OtaCommand::MAX_SECTOR_NUM) * largest;
}

OtaImageFile OtaProgram::checkFile(const QString &path, long long max_bytes)
{
    const QFileInfo info(path);
    // Existence is tested first because isFile is also false for a missing path, which would then
    // be reported as NotRegular.
    if (!info.exists())
        return OtaImageFile::Missing;
    if (!info.isFile())
        return OtaImageFile::NotRegular;
    if (info.size() == 0)
        return OtaImageFile::Empty;
    return info.size() > max_bytes ? OtaImageFile::TooLarge : OtaImageFile::Usable;
}

bool OtaProgram::load(const QString &path)
{
    std::lock_guard<std::mutex> lock(mutex);
    return loadLocked(path);
}

bool OtaProgram::loadLocked(const QString &path)
{
    const QString abs = QDir::current().absoluteFilePath(path);
    if (checkFile(abs) != OtaImageFile::Usable)
        return false;
    QFile file(abs);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Bounded again: the file may have grown since it was checked.
    const QByteArray bytes = file.read(maxFileBytes() + 1);
    const auto time = modificationTime(abs);
    // Reading up to one byte past the limit makes an oversized file show up here instead of
    // passing as a cut-off image. Nothing is stored before this test, so a failed load keeps the
    // previous image.
    if (bytes.isEmpty() || bytes.size() > maxFileBytes() || !time)
        return false;
    data = bytes;
    digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    size = bytes.size();
    mtime = *time;
    // relativeFilePath gives the absolute path back when there is no relative form.
    path_ = QDir::current().relativeFilePath(abs);
    return true;
}

void OtaProgram::shareFrom(const OtaProgram &source)
{
    // Sharing with itself would lock the same mutex twice below.
    if (&source == this)
        return;
    // Both mutexes are taken together with deadlock avoidance, so two objects sharing from each
    // other at the same moment cannot block forever.
    std::scoped_lock lock(mutex, source.mutex);
    path_ = source.path_;
    mtime = source.mtime;
    data = source.data;
    digest = source.digest;
    size = source.size;
    sector = source.sector;
}

OtaReload OtaProgram::reload(const QString &path)
{
    std::lock_guard<std::mutex> lock(mutex);
    const QString target = path.isEmpty() ? path_ : path;
    const std::optional<bool> changed = checkChange(target);
    // A missing file, or no path at all, reports Lost but leaves the held image in place; dropping
    // it is up to the caller.
    if (!changed)
        return OtaReload::Lost;
    if (!*changed)
        return OtaReload::Unchanged;
    // load would lock the mutex again, so the locked variant is called.
    if (loadLocked(target))
        return OtaReload::Reloaded;
    // A file that changed into something unreadable leaves no stale image.
    path_.clear();
    mtime = 0;
    data.clear();
    digest.clear();
    size = 0;
    return OtaReload::Lost;
}

std::optional<bool> OtaProgram::checkChange(const QString &path) const
{
    if (path.isEmpty())
        return std::nullopt;
    const auto time = modificationTime(path);
    if (!time)
        return std::nullopt;
    // Any difference counts, so putting back an older file also triggers a reload.
    return *time != mtime;
}

void OtaProgram::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    path_.clear();
    mtime = 0;
    data.clear();
    digest.clear();
    size = 0;
}

bool OtaProgram::isLoad() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return size > 0;
}

bool OtaProgram::setSector(int sector_size)
{
    // A sector above zero keeps the divisions in fillCount and getInfo defined.
    if (sector_size <= 0)
        return false;
    std::lock_guard<std::mutex> lock(mutex);
    sector = sector_size;
    return true;
}

int OtaProgram::getSector() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return sector;
}

QString OtaProgram::getPath() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return path_;
}

QString OtaProgram::getAbsPath() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return path_.isEmpty() ? QString() : QDir::cleanPath(QDir::current().absoluteFilePath(path_));
}

// Bytes missing to the next sector boundary. For 10000 bytes and a sector of 4096 the rest is 1808
// and the fill 2288, giving 12288 bytes or 3 sectors; an exact multiple needs no fill.
long long OtaProgram::fillCount() const
{
    const long long rest = size % sector;
    return rest > 0 ? sector - rest : 0;
}

QByteArray OtaProgram::getDatas(bool align) const
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!align || size == 0)
        return data;
    return data + QByteArray(static_cast<int>(fillCount()), FILL_BYTE);
}

std::optional<OtaProgramInfo> OtaProgram::getInfo() const
{
    std::lock_guard<std::mutex> lock(mutex);
    if (size <= 0)
        return std::nullopt;
    const long long aligned = size + fillCount();
    return OtaProgramInfo{size, aligned, aligned / sector, digest};
}

int OtaProgramControl::getSectorIndex(int sector) const
{
    return indexIn(sectors, sector, 0);
}

int OtaProgramControl::getIndexSector(int index) const
{
    // front() is evaluated on every call, whatever the index, so the list must never be empty.
    return valueAt(sectors, index, sectors.front());
}
