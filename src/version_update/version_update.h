#pragma once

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
    static constexpr int kBlockBytes = 1024;

    VersionUpdate();

    void setServerUrl(const QString &url);
    void clear();

    bool getServerVersion();
    bool dowloadServerVersion(const QString &save_dir, const ProgressCallback &call_back = {});

    int getVersion() const;
    QString getDownloadUrl() const;
    QString getDownloadFile() const;
    void deleteDownloadFile();
    void renameDownloadFile(const QString &name);
    void openDownloadFileDir();

    // -1 means the server version; below 0 otherwise gives the empty text.
    QString getVersionStr(int version = -1) const;
    static QString versionText(int version);

    // Time-outs of the query (whole exchange) and of a download (no byte for
    // that long); tests shorten them.
    void setTimeouts(int queryMs, int stallMs);
    // Shows a file in the file manager; the system's by default.
    void setFileShower(FileShower shower);
    // Makes a running query or download give up at once; later ones fail.
    void requestStop();

private:
    // The address and the time limit of the next query or download, read together.
    std::pair<QString, int> exchangeSettings(bool download) const;

    mutable std::mutex mutex_;
    QString server_url_;
    int server_version_ = 0;
    QString download_url_;
    QString download_file_;
    int query_timeout_ms_ = kQueryTimeoutMs;
    int stall_timeout_ms_ = kStallTimeoutMs;
    FileShower file_shower_;
    std::atomic<bool> stop_{false};
};
