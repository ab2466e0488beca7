#include "version_update.h"

#include "caught_exception.h"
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
#include <QElapsedTimer>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>

namespace {

constexpr int kHttpOk = 200;
constexpr int kStopPollMs = 50;
// What Qt may hold of a download before it is written out.
constexpr qint64 kDownloadBufferBytes = 1024 * 1024;

bool isWebUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// A redirect may move a request on its own server only: anyone on the path
// of a plain HTTP exchange could otherwise send it anywhere.
bool sameOrigin(const QUrl &from, const QUrl &to)
{
    return isWebUrl(to) && to.scheme().compare(from.scheme(), Qt::CaseInsensitive) == 0 &&
           to.host().compare(from.host(), Qt::CaseInsensitive) == 0;
}

// One GET on the calling thread, with its own event loop. It asks for the
// body as it is (no compression to inflate); redirects are followed only on
// the address's own scheme and host; the limit timer, the deadline and a
// stop request abort it.
class Exchange
{
public:
    Exchange(const QUrl &url, int limitMs, std::function<bool()> stopped)
    {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::UserVerifiedRedirectPolicy);
        // With an encoding of its own in the request, Qt leaves the body alone.
        request.setRawHeader("Accept-Encoding", "identity");
        reply_.reset(nam_.get(request));
        QNetworkReply *reply = reply_.get();
        QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, url](const QUrl &target) {
            if (sameOrigin(url, target))
                emit reply->redirectAllowed();
            else
                reply->abort();
        });
        QObject::connect(reply, &QNetworkReply::finished, &loop_, &QEventLoop::quit);

        limit_.setSingleShot(true);
        limit_.setInterval(limitMs);
        QObject::connect(&limit_, &QTimer::timeout, reply, &QNetworkReply::abort);
        limit_.start();

        deadline_.setSingleShot(true);
        QObject::connect(&deadline_, &QTimer::timeout, reply, &QNetworkReply::abort);
        clock_.start();

        stop_poll_.setInterval(kStopPollMs);
        QObject::connect(&stop_poll_, &QTimer::timeout, reply, [reply, stopped = std::move(stopped)] {
            if (stopped())
                reply->abort();
        });
        stop_poll_.start();
    }

    QNetworkReply *reply() const { return reply_.get(); }
    // Starts the limit again: a download only gives up when no byte came for that long.
    void restartLimit() { limit_.start(); }
    // Ends the exchange `ms` after it began, however busy it is.
    void setDeadline(std::int64_t ms)
    {
        const std::int64_t left = std::max<std::int64_t>(ms - clock_.elapsed(), 0);
        deadline_.start(int(std::min<std::int64_t>(left, std::numeric_limits<int>::max())));
    }

    void run()
    {
        if (!reply_->isFinished())
            loop_.exec();
    }

    int status() const { return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }
    // A reply in an encoding that was not asked for, or longer than `maxBytes`, is refused at its head.
    bool headAccepted(std::int64_t maxBytes) const
    {
        if (!replyEncodingAccepted(reply_->rawHeader("Content-Encoding")))
            return false;
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        return !length.isValid() || length.toLongLong() <= maxBytes;
    }

private:
    QNetworkAccessManager nam_;
    QEventLoop loop_;
    QTimer limit_;
    QTimer deadline_;
    QElapsedTimer clock_;
    QTimer stop_poll_;
    std::unique_ptr<QNetworkReply> reply_;
};

} // namespace

VersionUpdate::VersionUpdate()
    : product_name_(Version().name)
    , file_shower_(&showFileInManager)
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
    const ExchangeSettings settings = exchangeSettings(false);
    const QUrl url(settings.address, QUrl::StrictMode);
    if (!isWebUrl(url) || stop_.load())
        return false;

    Exchange exchange(url, settings.limitMs, [this] { return stop_.load(); });
    QNetworkReply *reply = exchange.reply();
    // Qt's own buffer stays small too: it stops reading once a reply's worth waits.
    reply->setReadBufferSize(kMaxReplyBytes + 1);
    ReplyCollector body;
    bool refused = false;
    // The body is taken as it comes, so an endless one is cut at the limit, never held whole.
    auto take = [&]() {
        if (refused)
            return;
        if (!exchange.headAccepted(kMaxReplyBytes) || !body.append(reply->readAll())) {
            refused = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&]() {
        if (!refused && !exchange.headAccepted(kMaxReplyBytes)) {
            refused = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
    exchange.run();
    if (reply->error() == QNetworkReply::NoError)
        take();
    if (refused || reply->error() != QNetworkReply::NoError || exchange.status() != kHttpOk)
        return false;

    const auto parsed = parseVersionReply(body.body());
    if (!parsed)
        return false;

    std::lock_guard<std::mutex> lock(mutex_);
    server_version_ = parsed->version;
    download_url_ = parsed->fileurl;
    return true;
}

bool VersionUpdate::dowloadServerVersion(const QString &save_dir, const ProgressCallback &call_back)
{
    const ExchangeSettings settings = exchangeSettings(true);
    {
        // An earlier download is the caller's now; a failure here must not take it along.
        std::lock_guard<std::mutex> lock(mutex_);
        download_file_.clear();
    }
    const QUrl url(settings.address, QUrl::StrictMode);
    if (!isWebUrl(url) || stop_.load() || cancel_.load())
        return false;
    const QString folder = QDir::cleanPath(QDir::current().absoluteFilePath(save_dir));
    const QString target = QDir(folder).filePath(settings.fileName);

    Exchange exchange(url, settings.limitMs, [this] { return stop_.load() || cancel_.load(); });
    exchange.setDeadline(settings.deadlineBaseMs);
    QNetworkReply *reply = exchange.reply();
    reply->setReadBufferSize(kDownloadBufferBytes);
    // A new file of its own, renamed into place at the end: nothing is ever
    // written through a link, and a failure leaves the folder as it was.
    QTemporaryFile file(folder + QStringLiteral("/.") + settings.fileName + QStringLiteral(".XXXXXX.part"));
    bool started = false;
    bool failed = false;
    qint64 size = 0;
    qint64 count = 0;

    // The file is created only for a 200 reply that states an acceptable length.
    auto begin = [&]() {
        started = true;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (exchange.status() != kHttpOk || !length.isValid() || !downloadLengthAccepted(length.toLongLong()) ||
            !exchange.headAccepted(kMaxDownloadBytes) || !file.open()) {
            failed = true;
            return;
        }
        file.setAutoRemove(false);
        size = length.toLongLong();
        exchange.setDeadline(
            downloadDeadlineMs(settings.deadlineBaseMs, size, settings.floorBytesPerSecond));
    };
    auto pump = [&](bool atEnd) {
        while (!failed && (reply->bytesAvailable() >= kBlockBytes || (atEnd && reply->bytesAvailable() > 0))) {
            const QByteArray block = reply->read(kBlockBytes);
            if (count + block.size() > std::min<qint64>(size, kMaxDownloadBytes) || file.write(block) != block.size()) {
                failed = true;
                break;
            }
            count += block.size();
            if (call_back) {
                try {
                    call_back(size, count);
                } catch (...) {
                    // A failing progress report must not end the download.
                    qWarning("Download progress report failed: %s", qUtf8Printable(caughtExceptionText()));
                }
            }
        }
    };

    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&]() {
        exchange.restartLimit();
        if (!started)
            begin();
        if (!failed)
            pump(false);
        // An error reply ends by itself and reports its own error; a good one
        // that cannot be saved is cut short.
        if (failed && exchange.status() == kHttpOk)
            reply->abort();
        else if (failed)
            reply->readAll();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&]() { exchange.restartLimit(); });
    exchange.run();

    if (reply->error() != QNetworkReply::NoError)
        failed = true;
    if (!failed && !started)
        begin();
    pump(true);
    const bool written = file.isOpen() && file.flush();
    // QTemporaryFile keeps its handle after close(), and Windows neither
    // renames nor deletes an open file: its own remove() and rename() let go
    // of the handle first.
    if (failed || !written) {
        if (file.isOpen())
            file.remove();
        return false;
    }
    // A link or file of the target's name is replaced, never followed.
    if ((QFileInfo(target).exists() || QFileInfo(target).isSymLink()) && !QFile::remove(target)) {
        file.remove();
        return false;
    }
    if (!file.rename(target)) {
        file.remove();
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    download_file_ = target;
    return true;
}

VersionUpdate::ExchangeSettings VersionUpdate::exchangeSettings(bool download) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!download)
        return {server_url_, {}, query_timeout_ms_, 0, 0};
    return {download_url_, downloadNameLocked(), stall_timeout_ms_, deadline_base_ms_, floor_bytes_per_second_};
}

QString VersionUpdate::downloadName() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return downloadNameLocked();
}

QString VersionUpdate::downloadNameLocked() const
{
    return product_name_ + QStringLiteral(" V") + versionText(server_version_) + QStringLiteral(".zip");
}

void VersionUpdate::setProductName(const QString &name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    product_name_ = name;
}

std::int64_t VersionUpdate::getVersion() const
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

QString VersionUpdate::getVersionStr(std::int64_t version) const
{
    if (version == -1)
        version = getVersion();
    if (version < 0)
        return {};
    return versionText(version);
}

QString VersionUpdate::versionText(std::int64_t version)
{
    // Digits above the ten-millions are not shown.
    constexpr std::int64_t kShownDigits = 100000000;
    static const Version identity;
    return identity.calcVersionStr(int(version % kShownDigits));
}

void VersionUpdate::setTimeouts(int queryMs, int stallMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    query_timeout_ms_ = queryMs;
    stall_timeout_ms_ = stallMs;
}

void VersionUpdate::setDownloadDeadline(int baseMs, std::int64_t floorBytesPerSecond)
{
    std::lock_guard<std::mutex> lock(mutex_);
    deadline_base_ms_ = baseMs;
    floor_bytes_per_second_ = floorBytesPerSecond;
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

void VersionUpdate::requestCancel()
{
    cancel_.store(true);
}

void VersionUpdate::resetCancel()
{
    cancel_.store(false);
}

bool VersionUpdate::cancelRequested() const
{
    return cancel_.load();
}
