/*
 * Hands files and web addresses to the desktop through Qt, with UTF-8 text converted on the way
 * in; the result says whether the desktop took the request.
 */
#include "desktop_os.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace {

QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), int(text.size()));
}

} // namespace

namespace platform {

bool showInFileManager(const std::string &path)
{
    const QFileInfo info(fromUtf8(path));
    const QString target = info.absoluteFilePath();

    // The freedesktop file-manager interface selects the file; without it,
    // opening the folder is the closest a desktop offers.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(target).toString()} << QString();
    // Blocks the caller for up to 5000 ms. With no such service on the bus, or on a timeout, the
    // reply is an error message and the parent folder is opened instead: for /tmp/a.zip that is
    // /tmp.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath()));
}

bool openWithAssociatedProgram(const std::string &path)
{
    const QFileInfo info(fromUtf8(path));
    if (!info.exists())
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
}

bool openAddress(const std::string &url)
{
    const QUrl address(fromUtf8(url), QUrl::StrictMode);
    const QString scheme = address.scheme();
    if (!address.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    return QDesktopServices::openUrl(address);
}

} // namespace platform
