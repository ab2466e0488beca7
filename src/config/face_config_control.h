#pragma once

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

    bool saveToFile(const QString &path, const QString &head = {}) const;
    bool loadFromFile(const QString &path, const QString &head = {});

    // The text saveToFile writes: indent 4, CR LF, ASCII only, no final line break.
    std::string toText(const QString &head = {}) const;

    const Value &face_config_dict() const { return map_; }

    static Value defaults();

private:
    Value map_;
};
