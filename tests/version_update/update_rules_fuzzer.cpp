// Random server replies, download addresses and archive entry names through
// the updater's text rules. An accepted reply always carries a version of 0
// or more and an address; a download name and an entry path never lead out
// of their folder; nothing reads outside a buffer.
#include "update_rules.h"

#include <QStringList>

#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

bool leadsOut(const QString &path)
{
    if (path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\')) ||
        (path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).isLetter()))
        return true;
    for (const QString &part : path.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));

    if (const auto reply = parseVersionReply(bytes)) {
        require(reply->version >= 0);
        require(!reply->fileurl.isEmpty());
    }

    const QString text = QString::fromUtf8(bytes);
    const QString name = downloadFileName(text);
    if (!name.isEmpty()) {
        require(!name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')));
        require(name != QLatin1String(".") && name != QLatin1String(".."));
        require(text.endsWith(name));
    }

    const QString entry = sanitizedEntryPath(text);
    require(entry.isEmpty() || !leadsOut(entry));
    return 0;
}
