/*
 * Loads the JSON schema for the command line's output and checks parsed lines against it, one at a
 * time. The constructor does all the loading and reports failure only through isLoaded, so callers
 * have to check that before using types or errorsOf. Tests share one instance through
 * streamSchema.
 */
#pragma once

#include <QFile>
#include <QString>

#include <nlohmann/json.hpp>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

#include <set>
#include <string>

// docs/cli-json.schema.json, read once, checking one line at a time.
class StreamSchema
{
public:
    StreamSchema()
    {
        QFile file(QStringLiteral(VESTREL_CLI_JSON_SCHEMA_PATH));
        if (!file.open(QIODevice::ReadOnly))
            return;
        // With exceptions off, malformed JSON comes back as a discarded value, which leaves loaded
        // false instead of throwing.
        document = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
        if (document.is_discarded())
            return;
        valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
        valijson::adapters::NlohmannJsonAdapter adapter(document);
        parser.populateSchema(adapter, schema);
        loaded = true;
    }

    bool isLoaded() const { return loaded; }

    // The line types the schema knows.
    std::set<std::string> types() const
    {
        std::set<std::string> names;
        // The const operator[] needs each key on the path to exist, so call this on a loaded
        // schema only.
        for (const nlohmann::json &name : document["properties"]["type"]["enum"])
            names.insert(name.get<std::string>());
        return names;
    }

    // Empty when the line holds; else every complaint with its place.
    std::string errorsOf(const nlohmann::json &line) const
    {
        // Strong types keep the string "1" from passing as a number.
        valijson::Validator validator(valijson::Validator::kStrongTypes);
        valijson::adapters::NlohmannJsonAdapter adapter(line);
        valijson::ValidationResults results;
        if (validator.validate(schema, adapter, &results))
            return {};
        std::string text;
        valijson::ValidationResults::Error error;
        while (results.popError(error)) {
            std::string where;
            for (const std::string &part : error.context)
                where += part;
            text += where + ": " + error.description + "\n";
        }
        // An empty result means valid, so a rejection without any error text still returns a word.
        return text.empty() ? std::string("rejected") : text;
    }

private:
    nlohmann::json document;
    valijson::Schema schema;
    bool loaded = false;
};

inline const StreamSchema &streamSchema()
{
    static const StreamSchema schema;
    return schema;
}

