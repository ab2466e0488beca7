#pragma once

#include "update_rules.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

// The client of the update server: asks which version is current and where
// its archive lies, downloads the archive and manages the downloaded file.
// The query and the download block their caller and belong on a worker
// thread; each runs its own event loop there.
class VersionUpdate
{
public:
    using ProgressCallback = std::function<void(std::int64_t size, std::int64_t count)>;
    using FileShower = std::function<bool(const QString &path)>;

    // A dead server must not hold a worker for ever.
    static constexpr int kQueryTimeoutMs = 10000;
    static constexpr int kStallTimeoutMs = 30000;
    // A download's deadline: this long plus its announced length at the floor rate.
    static constexpr int kDeadlineBaseMs = 60000;
    static constexpr int kBlockBytes = 1024;

    VersionUpdate();

    void setServerUrl(const QString &url);
    void clear();

    bool getServerVersion();
    bool dowloadServerVersion(const QString &save_dir, const ProgressCallback &call_back = {});

    std::int64_t getVersion() const;
    QString getDownloadUrl() const;
    // The name a download is saved under: the product, " V", the announced
    // version and ".zip". The server never chooses what is written.
    QString downloadName() const;
    // The product a download is named after; the tool's own name by default.
    void setProductName(const QString &name);
    QString getDownloadFile() const;
    void deleteDownloadFile();
    void renameDownloadFile(const QString &name);
    void openDownloadFileDir();

    // -1 means the server version; below 0 otherwise gives the empty text.
    QString getVersionStr(std::int64_t version = -1) const;
    static QString versionText(std::int64_t version);

    // Time-outs of the query (whole exchange) and of a download (no byte for
    // that long); tests shorten them.
    void setTimeouts(int queryMs, int stallMs);
    // A download's whole deadline: `baseMs` plus its announced length at
    // `floorBytesPerSecond`; tests shorten it.
    void setDownloadDeadline(int baseMs, std::int64_t floorBytesPerSecond);
    // Shows a file in the file manager; the system's by default.
    void setFileShower(FileShower shower);
    // Makes a running query or download give up at once; later ones fail.
    void requestStop();
    // Ends the running download (the operator's Cancel); the next download
    // starts with `resetCancel`.
    void requestCancel();
    void resetCancel();
    bool cancelRequested() const;

private:
    struct ExchangeSettings
    {
        QString address;
        QString fileName;
        int limitMs = 0;
        int deadlineBaseMs = 0;
        std::int64_t floorBytesPerSecond = 0;
    };
    // The address and the time limits of the next query or download, read together.
    ExchangeSettings exchangeSettings(bool download) const;
    QString downloadNameLocked() const;

    mutable std::mutex mutex_;
    QString product_name_;
    QString server_url_;
    std::int64_t server_version_ = 0;
    QString download_url_;
    QString download_file_;
    int query_timeout_ms_ = kQueryTimeoutMs;
    int stall_timeout_ms_ = kStallTimeoutMs;
    int deadline_base_ms_ = kDeadlineBaseMs;
    std::int64_t floor_bytes_per_second_ = kDownloadFloorBytesPerSecond;
    FileShower file_shower_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> cancel_{false};
};
