#pragma once

#include "settings_schema.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>
#include <vector>

struct OtaProgramInfo
{
    long long size = 0;
    long long aligned_size = 0;
    long long sector_num = 0;
    QString sha256; // lowercase hex digest of the file's bytes, without the fill
};

// What reload found.
enum class OtaReload {
    Unchanged, // the file is as it was when loaded
    Reloaded,  // it changed and was read again
    Lost       // it is missing or unreadable
};

// What an image file is before a byte of it is read.
enum class OtaImageFile { Usable, Missing, NotRegular, Empty, TooLarge };

// The firmware image to send: the raw bytes of a .bin file, where it came
// from, and the flash sector size it is aligned to. Guarded: the upgrade
// thread reads it while the panel may load another file.
class OtaProgram
{
public:
    static constexpr int DEFAULT_SECTOR = 4096; // bytes
    static constexpr char FILL_BYTE = '\xFF';

    // The largest image file, in bytes, the protocol carries at this sector
    // and packet size.
    static long long maxImageBytes(int sector, int tran_size);
    // The largest the protocol carries at any sector size: no loader reads more.
    static long long maxFileBytes();
    // Whether `path` is an image file a loader may read: a regular file (a
    // pipe or a device would be read without end), not empty, not larger
    // than `max_bytes`.
    static OtaImageFile checkFile(const QString &path, long long max_bytes = maxFileBytes());

    // Only a file checkFile finds usable is read.
    bool load(const QString &path);
    // Takes the image `source` holds, its bytes shared, not copied: the
    // slots of a station send one image.
    void shareFrom(const OtaProgram &source);
    // Whether the image is still the file's: the file of `path` (the loaded
    // one when empty) is read again when its time changed.
    OtaReload reload(const QString &path = QString());
    void clear();
    bool isLoad() const;
    bool setSector(int sector);
    int getSector() const;
    QString getPath() const;
    QString getAbsPath() const;
    QByteArray getDatas(bool align = false) const;
    std::optional<OtaProgramInfo> getInfo() const;

private:
    // The file's modification time differs from the loaded one's; none when
    // it cannot be read.
    std::optional<bool> checkChange(const QString &path) const;
    bool loadLocked(const QString &path);
    long long fillCount() const;

    mutable std::mutex mutex;
    QString path_;
    double mtime = 0;
    QByteArray data;
    QString digest;
    long long size = 0;
    int sector = DEFAULT_SECTOR;
};

// The panel's one image and the sector sizes the operator chooses from.
class OtaProgramControl
{
public:
    OtaProgram pg;
    const QStringList pg_sector_items{QStringLiteral("4 KB"),      QStringLiteral("2 KB"),
                                      QStringLiteral("1 KB"),      QStringLiteral("512 Bytes"),
                                      QStringLiteral("256 Bytes"), QStringLiteral("128 Bytes")};

    int getSectorIndex(int sector) const;
    int getIndexSector(int index) const;

private:
    const std::vector<int> sectors{SettingsSchema::SECTOR_SIZES.begin(), SettingsSchema::SECTOR_SIZES.end()};
};
