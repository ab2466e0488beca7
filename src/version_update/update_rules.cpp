/*
 * Judges what comes from the update server and from archives, working on plain values without
 * touching network or disk. A version reply has its encoding checked, is gathered in a
 * ReplyCollector and is then parsed as a whole; a download has its announced length accepted
 * before a deadline is worked out from it. Archive entries are held to count and size limits, and
 * an update's entries to exact names as well. Only ReplyCollector keeps state between calls.
 */
#include "update_rules.h"

#include <QStringList>

#include <algorithm>
#include <limits>

namespace {

constexpr std::int64_t kMsPerSecond = 1000;
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

} // namespace

std::optional<VersionReply> parseVersionReply(const QByteArray &body)
{
    // Bytes that are not UTF-8 come back as U+FFFD and no longer match.
    const QString text = QString::fromUtf8(body);
    if (text.toUtf8() != body)
        return std::nullopt;

    std::int64_t version = -1;
    QString fileurl;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        const int eq = line.indexOf(QLatin1Char('='));
        // This skips lines without "=" (index -1) as well as lines with nothing before it (index
        // 0).
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        // The split is at the first "=" only, so a value such as "a?b=c" keeps its own "=".
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("version")) {
            bool ok = false;
            version = value.toLongLong(&ok, 10);
            // One unreadable version ends the parse, even if a later line would hold a good one.
            if (!ok)
                return std::nullopt;
        } else if (key == QLatin1String("fileurl")) {
            fileurl = value;
        }
    }
    // The start value -1 survives when no version line was seen, so one test covers both a missing
    // and a negative version.
    if (version < 0 || fileurl.isEmpty())
        return std::nullopt;
    return VersionReply{version, fileurl};
}

bool replyEncodingAccepted(const QByteArray &contentEncoding)
{
    const QByteArray encoding = contentEncoding.trimmed().toLower();
    return encoding.isEmpty() || encoding == "identity";
}

bool ReplyCollector::append(const QByteArray &block)
{
    // The flag sticks: without it, a short block after the overflow would start a new body that
    // looks complete.
    if (overflowed_)
        return false;
    if (std::int64_t(body_.size()) + block.size() > kMaxReplyBytes) {
        overflowed_ = true;
        body_.clear();
        return false;
    }
    body_.append(block);
    return true;
}

bool downloadLengthAccepted(std::int64_t contentLength)
{
    return contentLength >= 0 && contentLength <= kMaxDownloadBytes;
}

std::int64_t downloadDeadlineMs(std::int64_t baseMs, std::int64_t contentLength, std::int64_t floorBytesPerSecond)
{
    // With a base of 60000, a length of 20000 and a floor of 8192, the division gives 2 with a
    // remainder, so 3 seconds are added and the result is 63000.
    baseMs = std::max<std::int64_t>(baseMs, 0);
    if (contentLength <= 0)
        return baseMs;
    if (floorBytesPerSecond <= 0)
        return kInt64Max;
    // Whole seconds, rounded up: a short body gets a little more time, never less.
    const std::int64_t seconds =
        contentLength / floorBytesPerSecond + (contentLength % floorBytesPerSecond != 0 ? 1 : 0);
    // Dividing the room that is left, instead of multiplying first, keeps the test itself from
    // overflowing.
    if (seconds > (kInt64Max - baseMs) / kMsPerSecond)
        return kInt64Max;
    return baseMs + seconds * kMsPerSecond;
}

QString sanitizedEntryPath(const QString &entryName)
{
    QString name = entryName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList parts;
    for (QString part : name.split(QLatin1Char('/'))) {
        // A drive is dropped wherever the path would start, also after separators.
        while (parts.isEmpty() && part.size() >= 2 && part.at(1) == QLatin1Char(':') && part.at(0).isLetter())
            part.remove(0, 2);
        // A ".." is dropped, not resolved: "a/../b" becomes "a/b".
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            continue;
        parts << part;
    }
    return parts.join(QLatin1Char('/'));
}

bool archiveWithinLimits(const QList<ArchiveEntryInfo> &entries, std::int64_t archiveBytes)
{
    if (entries.size() > kMaxArchiveEntries || archiveBytes < 0)
        return false;
    std::int64_t total = 0;
    for (const ArchiveEntryInfo &entry : entries) {
        // The total never passes kMaxUnpackedBytes, so the subtraction stays at 0 or above and the
        // sum below cannot overflow.
        if (entry.size < 0 || entry.size > kMaxUnpackedBytes - total)
            return false;
        total += entry.size;
    }
    // Rounded up: a total of 250 at a ratio of 100 needs an archive of at least 3 bytes.
    return archiveBytes >= total / kMaxExpansionRatio + (total % kMaxExpansionRatio != 0 ? 1 : 0);
}

bool updateEntriesAccepted(const QList<ArchiveEntryInfo> &entries, const UpdateArchiveRule &rule)
{
    if (rule.programName.isEmpty())
        return false;
    const QString signatureName = rule.programName + QStringLiteral(".sig");
    int programs = 0;
    int signatures = 0;
    for (const ArchiveEntryInfo &entry : entries) {
        if (entry.name == rule.programName) {
            ++programs;
        } else if (rule.detachedSignature && entry.name == signatureName) {
            // Anything longer is no signature and is never read.
            if (entry.size != kSignatureBytes)
                return false;
            ++signatures;
        } else {
            return false;
        }
    }
    // Counting instead of flagging also refuses an archive that lists the same name twice.
    return programs == 1 && signatures == (rule.detachedSignature ? 1 : 0);
}
