#pragma once

#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

// The settings store: one map of fixed keys with built-in defaults, kept in
// table order. Values are stored unchanged; each reader checks their type.
class FaceConfigControl
{
public:
    using Value = nlohmann::ordered_json;
    using Pair = std::pair<std::string, Value>;

    FaceConfigControl();

    // The values of the keys that exist and are not null, in the order asked.
    std::vector<Value> getConfig(const std::vector<std::string> &keys) const;
    // True when at least one key of the call exists and was stored.
    bool setConfig(const std::vector<Pair> &pairs);

    // A file that existed but could not be read is first kept as
    // "<path>.bad" (one copy, replaced next time); when that copy cannot be
    // made the file is left alone and the result is false. The text goes to
    // a new file that replaces the old one only once it is whole: on false
    // the old file is unchanged. Something other than a regular file in the
    // file's place is never written.
    bool saveToFile(const QString &path, const QString &head = {}) const;
    // Reads only a regular file of settings size without NUL bytes. Text
    // that is not valid UTF-8 is read in the system's 8-bit code page.
    bool loadFromFile(const QString &path, const QString &head = {});

    static QString badCopyPath(const QString &path);

    // The text saveToFile writes: indent 4, CR LF, ASCII only, no final line break.
    std::string toText(const QString &head = {}) const;

    const Value &face_config_dict() const { return map_; }

    static Value defaults();

private:
    Value map_;
    // Absolute paths of files that existed but did not read; saving over one
    // keeps a copy first. Mutable: saving is otherwise a reading operation.
    mutable QSet<QString> unreadable_;
};
