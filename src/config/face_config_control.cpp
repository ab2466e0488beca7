#include "face_config_control.h"

#include "settings_schema.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// Settings files are small; anything nested deeper than this is not one, and
// refusing it keeps the recursive writer safe at close.
constexpr int kMaxNesting = 256;
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

bool startsWith(const std::string &key, const std::string &head)
{
    return head.empty() || key.compare(0, head.size(), head) == 0;
}

int nestingDepth(const QByteArray &text)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
            deepest = std::max(deepest, ++depth);
        else if (c == ']' || c == '}')
            --depth;
    }
    return deepest;
}

// The file as UTF-8 for the parser: files written by this program are ASCII,
// hand-edited ones may be in the system's 8-bit code page.
QByteArray asUtf8(const QByteArray &bytes)
{
    // Bytes that are not UTF-8 come back as U+FFFD and no longer match.
    if (QString::fromUtf8(bytes).toUtf8() == bytes)
        return bytes;
    return QString::fromLocal8Bit(bytes).toUtf8();
}

QString absolutePath(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

} // namespace

FaceConfigControl::FaceConfigControl()
    : map_(defaults())
{
}

FaceConfigControl::Value FaceConfigControl::defaults()
{
    return SettingsSchema::defaults();
}

std::vector<FaceConfigControl::Value> FaceConfigControl::getConfig(const std::vector<std::string> &keys) const
{
    std::vector<Value> values;
    for (const std::string &key : keys) {
        const auto it = map_.find(key);
        if (it != map_.end() && !it->is_null())
            values.push_back(*it);
    }
    return values;
}

bool FaceConfigControl::setConfig(const std::vector<Pair> &pairs)
{
    bool stored = false;
    for (const auto &[key, value] : pairs) {
        const auto it = map_.find(key);
        if (it == map_.end())
            continue;
        *it = value;
        stored = true;
    }
    return stored;
}

std::string FaceConfigControl::toText(const QString &head) const
{
    const std::string prefix = head.toStdString();
    Value selected = Value::object();
    for (const auto &item : map_.items()) {
        if (startsWith(item.key(), prefix))
            selected[item.key()] = item.value();
    }
    const std::string text = selected.dump(4, ' ', true, Value::error_handler_t::replace);
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    return crlf;
}

QString FaceConfigControl::badCopyPath(const QString &path)
{
    return path + QStringLiteral(".bad");
}

bool FaceConfigControl::saveToFile(const QString &path, const QString &head) const
{
    const QString key = absolutePath(path);
    const QFileInfo existing(path);
    // A pipe or a device in the file's place is never written through (it
    // could block for good); a regular file is replaced as a whole.
    if (existing.exists() && !existing.isFile())
        return false;
    if (unreadable_.contains(key) && existing.exists()) {
        const QString copy = badCopyPath(path);
        QFile::remove(copy);
        if (!QFile::copy(path, copy))
            return false;
    }
    unreadable_.remove(key);
    const std::string text = toText(head);
    // Written beside the file and renamed over it: a full disk or a crash
    // leaves the old settings whole instead of a truncated file.
    QSaveFile file(path);
    // Unbuffered: a short write (the disk filled up) shows in write()'s
    // count, where a buffered flush would let it pass unnoticed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    // Without a commit the temporary file is dropped and the old one stays.
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size()))
        return false;
    return file.commit();
}

bool FaceConfigControl::loadFromFile(const QString &path, const QString &head)
{
    const QFileInfo info(path);
    const QString key = absolutePath(path);
    if (!info.exists())
        return false;
    // Only a regular file of settings size is opened: a pipe would block the
    // start-up for good, a device could be read without end.
    if (!info.isFile())
        return false;
    unreadable_.insert(key);
    QFile file(path);
    if (info.size() > kMaxFileBytes || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    // JSON text never holds a NUL; a file that does is not a settings file.
    if (bytes.size() > kMaxFileBytes || bytes.contains('\0'))
        return false;
    const QByteArray text = asUtf8(bytes);
    if (nestingDepth(text) > kMaxNesting)
        return false;
    const Value parsed = Value::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return false;
    unreadable_.remove(key);

    const std::string prefix = head.toStdString();
    bool taken = false;
    for (const auto &item : parsed.items()) {
        if (!startsWith(item.key(), prefix))
            continue;
        const auto it = map_.find(item.key());
        if (it == map_.end())
            continue;
        *it = item.value();
        taken = true;
    }
    return taken;
}
