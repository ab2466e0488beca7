/*
 * Checks language tables held as JSON, converts them to Qt strings and looks texts up by key and
 * language index. A table is checked in full before any member changes, so a refused one leaves
 * the earlier texts, names and mode in place. Lookups try the table from load first and those from
 * load_append second, so an appended row cannot replace a main one.
 */
#include "language_control.h"

LanguageControl::LanguageControl()
{
    for (const auto &name : defaultNames())
        modeNames_ << QString::fromStdString(name.get<std::string>());
}

nlohmann::json LanguageControl::defaultNames()
{
    return nlohmann::json::array({"简体中文", "English"});
}

bool LanguageControl::accepts(const nlohmann::json &table, const nlohmann::json &names)
{
    if (!table.is_object() || table.empty())
        return false;
    if (!names.is_array() || names.empty())
        return false;
    for (const auto &name : names) {
        if (!name.is_string())
            return false;
    }
    for (const auto &item : table.items()) {
        const auto &texts = item.value();
        // One bad row refuses the whole table: with two names, ["文件", "File"] fits and ["File"]
        // does not.
        if (!texts.is_array() || texts.size() != names.size())
            return false;
        for (const auto &text : texts) {
            if (!text.is_string())
                return false;
        }
    }
    return true;
}

LanguageControl::Table LanguageControl::toTable(const nlohmann::json &table)
{
    Table result;
    for (const auto &item : table.items()) {
        QStringList texts;
        for (const auto &text : item.value())
            texts << QString::fromStdString(text.get<std::string>());
        result.insert(QString::fromStdString(item.key()), texts);
    }
    return result;
}

bool LanguageControl::isModeIndex(const nlohmann::json &mode) const
{
    // Neither 1.0 nor "1" is an index; with two names only 0 and 1 pass.
    if (!mode.is_number_integer())
        return false;
    const auto value = mode.get<long long>();
    return value >= 0 && value < modeNames_.size();
}

bool LanguageControl::load(const nlohmann::json &table, const nlohmann::json &names,
                           const nlohmann::json &mode)
{
    if (!accepts(table, names))
        return false;
    // The new names must be in place first, because isModeIndex checks the mode against them.
    modeNames_.clear();
    for (const auto &name : names)
        modeNames_ << QString::fromStdString(name.get<std::string>());
    if (isModeIndex(mode))
        mode_ = mode.get<int>();
    // Earlier appended tables were checked against the old names, so they have to be appended
    // again after a load.
    additional_.clear();
    main_ = toTable(table);
    return true;
}

bool LanguageControl::load_append(const nlohmann::json &table)
{
    nlohmann::json names = nlohmann::json::array();
    for (const QString &name : modeNames_)
        names.push_back(name.toStdString());
    if (!accepts(table, names))
        return false;
    const Table added = toTable(table);
    // A key appended twice keeps the later texts.
    for (auto it = added.cbegin(); it != added.cend(); ++it)
        additional_.insert(it.key(), it.value());
    return true;
}

bool LanguageControl::setMode(const nlohmann::json &mode)
{
    if (!isModeIndex(mode))
        return false;
    mode_ = mode.get<int>();
    return true;
}

QString LanguageControl::getStr(const QString &key) const
{
    const int mode = getMode();
    auto it = main_.constFind(key);
    if (it == main_.cend()) {
        it = additional_.constFind(key);
        if (it == additional_.cend())
            return {};
    }
    // An index outside the row gives an empty string, as an unknown key does.
    return it->value(mode);
}
