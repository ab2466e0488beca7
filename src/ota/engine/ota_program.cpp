#include "ota_program.h"

#include "list_index.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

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

bool OtaProgram::load(const QString &path)
{
    std::lock_guard<std::mutex> lock(mutex);
    return loadLocked(path);
}

bool OtaProgram::loadLocked(const QString &path)
{
    const QString abs = QDir::current().absoluteFilePath(path);
    QFile file(abs);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    const auto time = modificationTime(abs);
    if (bytes.isEmpty() || !time)
        return false;
    data = bytes;
    digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    size = bytes.size();
    mtime = *time;
    // relativeFilePath gives the absolute path back when there is no relative form.
    path_ = QDir::current().relativeFilePath(abs);
    return true;
}

int OtaProgram::reload(const QString &path)
{
    std::lock_guard<std::mutex> lock(mutex);
    const QString target = path.isEmpty() ? path_ : path;
    const int change = checkChange(target);
    if (change == 0)
        return 2;
    if (change < 0)
        return -1;
    if (loadLocked(target))
        return 1;
    path_.clear();
    mtime = 0;
    data.clear();
    digest.clear();
    size = 0;
    return -1;
}

int OtaProgram::checkChange(const QString &path) const
{
    if (path.isEmpty())
        return -1;
    const auto time = modificationTime(path);
    if (!time)
        return -1;
    return *time == mtime ? 0 : 1;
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
    return valueAt(sectors, index, sectors.front());
}
