// Random server replies, download addresses, archive entry names, reply
// blocks, lengths and archive listings through the updater's rules. An
// accepted reply always carries a version of 0 or more and an address; a
// download name and an entry path never lead out of their folder; a reply
// body is never held beyond its limit; only the identity encoding passes; a
// deadline never overflows and never falls short of the floor rate; archive
// and update-entry verdicts keep their limits; nothing reads outside a buffer.
#include "update_rules.h"

#include <QStringList>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

using Wide = __int128;
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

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

// Reads the input front to back; past its end every read gives zeros.
class Input
{
public:
    Input(const std::uint8_t *data, std::size_t size)
        : data_(data)
        , size_(size)
    {
    }

    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t u16() { return std::uint16_t(byte() | (byte() << 8)); }
    std::int64_t i64()
    {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v |= std::uint64_t(byte()) << (8 * i);
        std::int64_t out;
        std::memcpy(&out, &v, sizeof(out));
        return out;
    }
    bool more() const { return at_ < size_; }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

void checkText(const QByteArray &bytes)
{
    if (const auto reply = parseVersionReply(bytes)) {
        require(reply->version >= 0);
        require(!reply->fileurl.isEmpty());
    }

    const QString text = QString::fromUtf8(bytes);
    const QString entry = sanitizedEntryPath(text);
    require(entry.isEmpty() || !leadsOut(entry));

    if (replyEncodingAccepted(bytes)) {
        const QByteArray encoding = bytes.trimmed().toLower();
        require(encoding.isEmpty() || encoding == "identity");
    }
}

// Blocks of up to 64 KiB of one byte each, so a short input can outgrow the limit.
void checkCollector(Input &in)
{
    ReplyCollector collector;
    QByteArray all;
    bool everOver = false;
    for (int blocks = in.byte() % 8; blocks > 0; --blocks) {
        const QByteArray block(in.u16(), char(in.byte()));
        const bool taken = collector.append(block);
        all += block;
        everOver = everOver || all.size() > kMaxReplyBytes;
        require(taken == !everOver);
        require(collector.overflowed() == everOver);
        require(collector.body().size() <= kMaxReplyBytes);
        if (!everOver)
            require(collector.body() == all);
    }
}

void checkLengths(Input &in)
{
    const std::int64_t base = in.i64();
    const std::int64_t length = in.i64();
    const std::int64_t floor = in.i64();

    require(downloadLengthAccepted(length) == (length >= 0 && length <= kMaxDownloadBytes));

    const std::int64_t deadline = downloadDeadlineMs(base, length, floor);
    const Wide clampedBase = base < 0 ? 0 : base;
    require(deadline >= clampedBase);
    if (length > 0 && floor > 0) {
        const Wide seconds = (Wide(length) + floor - 1) / floor;
        const Wide exact = clampedBase + seconds * 1000;
        require(exact > kInt64Max ? deadline == kInt64Max : deadline == exact);
        // Never less time than the floor rate needs for the whole length.
        require(Wide(deadline) * floor >= Wide(length) * 1000 || deadline == kInt64Max);
        if (length < kInt64Max)
            require(downloadDeadlineMs(base, length + 1, floor) >= deadline);
    } else if (length <= 0) {
        require(deadline == clampedBase);
    }
}

void checkArchive(Input &in, const QByteArray &text)
{
    QList<ArchiveEntryInfo> entries;
    const QStringList names = QString::fromUtf8(text).split(QLatin1Char('|'));
    const UpdateArchiveRule rule{names.value(0), (in.byte() & 1) != 0};
    for (int count = in.byte() % 6; count > 0; --count) {
        // Names come from the text, so the program and its signature turn up.
        const int pick = in.byte() % 4;
        QString name = pick == 0 ? rule.programName
                     : pick == 1 ? rule.programName + QStringLiteral(".sig")
                                 : names.value(in.byte() % std::max(names.size(), 1));
        const std::uint8_t sizeKind = in.byte() % 4;
        const std::int64_t size = sizeKind == 0 ? kSignatureBytes : sizeKind == 1 ? std::int64_t(in.u16()) : in.i64();
        entries << ArchiveEntryInfo{name, size};
    }
    const std::int64_t archiveBytes = in.i64();

    if (archiveWithinLimits(entries, archiveBytes)) {
        Wide total = 0;
        for (const ArchiveEntryInfo &entry : entries) {
            require(entry.size >= 0);
            total += entry.size;
        }
        require(entries.size() <= kMaxArchiveEntries);
        require(total <= kMaxUnpackedBytes);
        require(total <= Wide(archiveBytes) * kMaxExpansionRatio);
    }

    if (updateEntriesAccepted(entries, rule)) {
        int programs = 0;
        int signatures = 0;
        for (const ArchiveEntryInfo &entry : entries) {
            if (entry.name == rule.programName) {
                ++programs;
            } else {
                require(rule.detachedSignature && entry.name == rule.programName + QStringLiteral(".sig"));
                require(entry.size == kSignatureBytes);
                ++signatures;
            }
        }
        require(!rule.programName.isEmpty());
        require(programs == 1 && signatures == (rule.detachedSignature ? 1 : 0));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    checkText(bytes);

    Input in(data, size);
    checkCollector(in);
    checkLengths(in);
    checkArchive(in, bytes);
    return 0;
}
