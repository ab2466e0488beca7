/*
 * Moves the records' settings between the settings store and a plain struct, and builds the line
 * database's connection options from that struct. fromStore replaces unusable values with an empty
 * text or the default port, and toStore writes the same eight keys back in one call. line and
 * stationName work without the store, so edited fields can be tried before they are saved.
 */
#include "records_settings.h"

#include "face_config_control.h"
#include "settings_schema.h"

#include <QSysInfo>

namespace {

QString textOf(const FaceConfigControl &store, const char *key)
{
    // The type is checked first because get throws on a value that is not a string; null or a
    // number gives an empty text.
    const auto values = store.getConfig({key});
    if (values.empty() || !values.front().is_string())
        return {};
    return QString::fromStdString(values.front().get<std::string>());
}

} // namespace

RecordsSettings RecordsSettings::fromStore(const FaceConfigControl &store)
{
    using namespace SettingsSchema;
    RecordsSettings s;
    s.station = textOf(store, KEY_RECORDS_STATION);
    s.operator_name = textOf(store, KEY_RECORDS_OPERATOR);
    s.host = textOf(store, KEY_RECORDS_LINE_HOST);
    const auto port = store.getConfig({KEY_RECORDS_LINE_PORT});
    const Entry *entry = find(KEY_RECORDS_LINE_PORT);
    // A refused port leaves s.port at its default of 5432. Reading it as a double takes 5433 and a
    // hand-edited 5433.0 alike.
    if (!port.empty() && entry && accepts(*entry, port.front()))
        s.port = static_cast<int>(port.front().get<double>());
    s.dbname = textOf(store, KEY_RECORDS_LINE_DBNAME);
    s.user = textOf(store, KEY_RECORDS_LINE_USER);
    s.sslmode = textOf(store, KEY_RECORDS_LINE_SSLMODE);
    s.sslrootcert = textOf(store, KEY_RECORDS_LINE_SSLROOTCERT);
    return s;
}

void RecordsSettings::toStore(FaceConfigControl &store) const
{
    using namespace SettingsSchema;
    store.setConfig({{KEY_RECORDS_STATION, station.toStdString()},
                     {KEY_RECORDS_OPERATOR, operator_name.toStdString()},
                     {KEY_RECORDS_LINE_HOST, host.toStdString()},
                     {KEY_RECORDS_LINE_PORT, port},
                     {KEY_RECORDS_LINE_DBNAME, dbname.toStdString()},
                     {KEY_RECORDS_LINE_USER, user.toStdString()},
                     {KEY_RECORDS_LINE_SSLMODE, sslmode.toStdString()},
                     {KEY_RECORDS_LINE_SSLROOTCERT, sslrootcert.toStdString()}});
}

std::variant<std::optional<PgConnectionOptions>, QString> RecordsSettings::line() const
{
    // No host is a normal state, not an error, so callers check the variant for a refusal first
    // and the optional second.
    if (!hasLine())
        return std::optional<PgConnectionOptions>();
    // Each value goes to libpq as it stands: a Windows path keeps its backslashes.
    const auto made = PgConnectionOptions::fromValues({{"host", host.toUtf8()},
                                                       {"port", QByteArray::number(port)},
                                                       {"dbname", dbname.toUtf8()},
                                                       {"user", user.toUtf8()},
                                                       {"sslmode", sslmode.toUtf8()},
                                                       {"sslrootcert", sslrootcert.toUtf8()}});
    if (const auto *why = std::get_if<QString>(&made))
        return *why;
    return std::optional<PgConnectionOptions>(std::get<PgConnectionOptions>(made));
}

QString RecordsSettings::stationName() const
{
    // A station of blanks alone counts as unset, and " Bench 3 " is recorded as "Bench 3"; the
    // field itself keeps its spaces.
    return station.trimmed().isEmpty() ? QSysInfo::machineHostName() : station.trimmed();
}
