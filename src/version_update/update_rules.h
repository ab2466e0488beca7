#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// The updater's rules for what comes from outside: the server's reply, the
// download address and size, and the entries of an archive. Pure: any thread.

struct VersionReply
{
    std::int64_t version = 0;
    QString fileurl;
};

// The most decoded reply body the query reads; a version reply is a few lines.
constexpr std::int64_t kMaxReplyBytes = 64 * 1024;
// The largest archive a download accepts, announced or received.
constexpr std::int64_t kMaxDownloadBytes = std::int64_t(512) * 1024 * 1024;
// A download must average at least this rate, or its deadline ends it.
constexpr std::int64_t kDownloadFloorBytesPerSecond = 8 * 1024;

// Archive limits: the entry count, their total size once unpacked and how
// many times larger that is than the archive.
constexpr std::int64_t kMaxArchiveEntries = 10000;
constexpr std::int64_t kMaxUnpackedBytes = std::int64_t(1024) * 1024 * 1024;
constexpr std::int64_t kMaxExpansionRatio = 100;
// A detached Ed25519 signature is exactly this long.
constexpr std::int64_t kSignatureBytes = 64;

// The reply's "version" and "fileurl" lines, each written key = value; other
// lines are ignored and a later line wins. Empty when the body is not UTF-8,
// the version is not a 64-bit decimal of 0 or more, or either key is missing.
std::optional<VersionReply> parseVersionReply(const QByteArray &body);

// True for a reply the query asked for: no Content-Encoding, or "identity".
bool replyEncodingAccepted(const QByteArray &contentEncoding);

// Collects a reply body block by block and refuses it once it outgrows
// kMaxReplyBytes, so a hostile body never sits in memory whole.
class ReplyCollector
{
public:
    // False once the body is too long; later blocks are dropped.
    bool append(const QByteArray &block);
    bool overflowed() const { return overflowed_; }
    const QByteArray &body() const { return body_; }

private:
    QByteArray body_;
    bool overflowed_ = false;
};

// True when an announced download length is one the download takes.
bool downloadLengthAccepted(std::int64_t contentLength);

// The whole-download deadline in milliseconds: `baseMs` plus the time the
// announced length takes at `floorBytesPerSecond`; saturates instead of overflowing.
std::int64_t downloadDeadlineMs(std::int64_t baseMs, std::int64_t contentLength, std::int64_t floorBytesPerSecond);

// The entry's path relative to the output folder after dropping a drive,
// leading separators and "." and ".." parts; empty when nothing is left.
QString sanitizedEntryPath(const QString &entryName);

struct ArchiveEntryInfo
{
    QString name;
    std::int64_t size = 0;  // as the archive states it, unpacked
};

// Whether the archive's stated sizes stay inside the limits above.
bool archiveWithinLimits(const QList<ArchiveEntryInfo> &entries, std::int64_t archiveBytes);

// What an update archive must hold: the program under its expected name
// and, where signatures are detached, its ".sig" of kSignatureBytes; nothing else.
struct UpdateArchiveRule
{
    QString programName;
    bool detachedSignature = true;
};

// True when the entries are exactly what the rule asks for.
bool updateEntriesAccepted(const QList<ArchiveEntryInfo> &entries, const UpdateArchiveRule &rule);
