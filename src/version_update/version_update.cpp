#include "version_update.h"

#include "update_rules.h"
#include "update_system.h"
#include "version.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

constexpr int kHttpOk = 200;
constexpr int kStopPollMs = 50;

bool isWebUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// One GET on the calling thread, with its own event loop. Redirects are
// followed only to web addresses; the limit timer and a stop request abort it.
class Exchange
{
public:
    Exchange(const QUrl &url, int limitMs, const std::atomic<bool> &stop)
    {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::UserVerifiedRedirectPolicy);
        reply_.reset(nam_.get(request));
        QNetworkReply *reply = reply_.get();
        QObject::connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl &target) {
            if (isWebUrl(target))
                emit reply->redirectAllowed();
            else
                reply->abort();
        });
        QObject::connect(reply, &QNetworkReply::finished, &loop_, &QEventLoop::quit);

        limit_.setSingleShot(true);
        limit_.setInterval(limitMs);
        QObject::connect(&limit_, &QTimer::timeout, reply, &QNetworkReply::abort);
        limit_.start();

        stop_poll_.setInterval(kStopPollMs);
        QObject::connect(&stop_poll_, &QTimer::timeout, reply, [reply, &stop] {
            if (stop.load())
                reply->abort();
        });
        stop_poll_.start();
    }

    QNetworkReply *reply() const { return reply_.get(); }
    // Starts the limit again: a download only gives up when no byte came for that long.
    void restartLimit() { limit_.start(); }

    void run()
    {
        if (!reply_->isFinished())
            loop_.exec();
    }

    int status() const { return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }

private:
    QNetworkAccessManager nam_;
    QEventLoop loop_;
    QTimer limit_;
    QTimer stop_poll_;
    std::unique_ptr<QNetworkReply> reply_;
};

} // namespace

VersionUpdate::VersionUpdate()
    : file_shower_(&showFileInManager)
{
}

void VersionUpdate::setServerUrl(const QString &url)
{
    std::lock_guard<std::mutex> lock(mutex_);
    server_url_ = url;
}

void VersionUpdate::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    server_version_ = 0;
    download_url_.clear();
    download_file_.clear();
}

bool VersionUpdate::getServerVersion()
{
    clear();
    const auto [address, timeout] = exchangeSettings(false);
    const QUrl url(address, QUrl::StrictMode);
    if (!isWebUrl(url) || stop_.load())
        return false;

    Exchange exchange(url, timeout, stop_);
    exchange.run();
    if (exchange.reply()->error() != QNetworkReply::NoError || exchange.status() != kHttpOk)
        return false;

    const auto reply = parseVersionReply(exchange.reply()->readAll());
    if (!reply)
        return false;

    std::lock_guard<std::mutex> lock(mutex_);
    server_version_ = reply->version;
    download_url_ = reply->fileurl;
    return true;
}

bool VersionUpdate::dowloadServerVersion(const QString &save_dir, const ProgressCallback &call_back)
{
    const auto [address, stall] = exchangeSettings(true);
    const QUrl url(address, QUrl::StrictMode);
    const QString name = downloadFileName(address);
    if (!isWebUrl(url) || name.isEmpty() || stop_.load())
        return false;
    const QString folder = QDir::cleanPath(QDir::current().absoluteFilePath(save_dir));
    const QString target = QDir::cleanPath(QDir(folder).absoluteFilePath(name));
    if (QFileInfo(target).absolutePath() != folder)
        return false;

    Exchange exchange(url, stall, stop_);
    QNetworkReply *reply = exchange.reply();
    QFile file(target);
    bool started = false;
    bool failed = false;
    qint64 size = 0;
    qint64 count = 0;

    // The file is created only for a 200 reply that states its length.
    auto begin = [&]() {
        started = true;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (exchange.status() != kHttpOk || !length.isValid() || length.toLongLong() < 0 ||
            !file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            failed = true;
            return;
        }
        size = length.toLongLong();
        std::lock_guard<std::mutex> lock(mutex_);
        download_file_ = target;
    };
    auto pump = [&](bool atEnd) {
        while (!failed && (reply->bytesAvailable() >= kBlockBytes || (atEnd && reply->bytesAvailable() > 0))) {
            const QByteArray block = reply->read(kBlockBytes);
            if (file.write(block) != block.size()) {
                failed = true;
                break;
            }
            count += block.size();
            if (call_back) {
                try {
                    call_back(size, count);
                } catch (...) {
                    // A failing progress report must not end the download.
                }
            }
        }
    };

    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&]() {
        exchange.restartLimit();
        if (!started)
            begin();
        // An error reply ends by itself and reports its own error; a good one
        // that cannot be saved is cut short.
        if (failed && exchange.status() == kHttpOk)
            reply->abort();
        else if (failed)
            reply->readAll();
        else
            pump(false);
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&]() { exchange.restartLimit(); });
    exchange.run();

    if (reply->error() != QNetworkReply::NoError)
        failed = true;
    if (!failed && !started)
        begin();
    pump(true);
    if (file.isOpen())
        file.close();
    return !failed;
}

std::pair<QString, int> VersionUpdate::exchangeSettings(bool download) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return download ? std::make_pair(download_url_, stall_timeout_ms_) : std::make_pair(server_url_, query_timeout_ms_);
}

int VersionUpdate::getVersion() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return server_version_;
}

QString VersionUpdate::getDownloadUrl() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return download_url_;
}

QString VersionUpdate::getDownloadFile() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return download_file_;
}

void VersionUpdate::deleteDownloadFile()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!download_file_.isEmpty() && QFileInfo::exists(download_file_))
        QFile::remove(download_file_);
    download_file_.clear();
}

void VersionUpdate::renameDownloadFile(const QString &name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const QFileInfo current(download_file_);
    if (download_file_.isEmpty() || !current.exists() || name == current.fileName())
        return;
    const QString target = current.dir().filePath(name);
    if (QFileInfo::exists(target))
        QFile::remove(target);
    // A refused move keeps the old name; the caller goes on either way.
    if (QFile::rename(download_file_, target))
        download_file_ = target;
}

void VersionUpdate::openDownloadFileDir()
{
    const QString path = getDownloadFile();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    FileShower shower;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shower = file_shower_;
    }
    if (shower)
        shower(path);
}

QString VersionUpdate::getVersionStr(int version) const
{
    if (version == -1)
        version = getVersion();
    if (version < 0)
        return {};
    return versionText(version);
}

QString VersionUpdate::versionText(int version)
{
    static const Version identity;
    return identity.calcVersionStr(version);
}

void VersionUpdate::setTimeouts(int queryMs, int stallMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    query_timeout_ms_ = queryMs;
    stall_timeout_ms_ = stallMs;
}

void VersionUpdate::setFileShower(FileShower shower)
{
    std::lock_guard<std::mutex> lock(mutex_);
    file_shower_ = std::move(shower);
}

void VersionUpdate::requestStop()
{
    stop_.store(true);
}
