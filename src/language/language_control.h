#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <atomic>

// Holds the language tables and the current language mode. Texts are looked
// up by key at the moment they are shown, from any thread: the tables are
// filled once at start-up and only the mode changes afterwards.
class LanguageControl
{
public:
    LanguageControl();

    bool load(const nlohmann::json &table,
              const nlohmann::json &names = defaultNames(),
              const nlohmann::json &mode = 0);
    bool load_append(const nlohmann::json &table);

    bool setMode(const nlohmann::json &mode);
    int getMode() const { return mode_.load(std::memory_order_relaxed); }
    QStringList getModeNames() const { return modeNames_; }

    QString getStr(const QString &key) const;

    static nlohmann::json defaultNames();

private:
    using Table = QHash<QString, QStringList>;

    static bool accepts(const nlohmann::json &table, const nlohmann::json &names);
    static Table toTable(const nlohmann::json &table);
    bool isModeIndex(const nlohmann::json &mode) const;

    Table main_;
    Table additional_;
    QStringList modeNames_;
    std::atomic<int> mode_{0};
};
