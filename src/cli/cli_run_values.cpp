/*
 * Builds the values a config, scan or upgrade run works with, and refuses the run with a usage
 * error at the first value it cannot accept. resolve() lets the settings file and then the options
 * write into one store, reads back only the keys the command uses, checks each against its field,
 * and fills CliRunValues from the accepted ones. Rules that span two values, such as --expect with
 * the scan mode, come last. checkImage() is a separate step that needs the resolved sector and
 * packet size.
 */
#include "cli_run_values.h"

#include "face_config_control.h"
#include "ota_command.h"
#include "ota_device_control.h"
#include "ota_program.h"
#include "settings_schema.h"

#include <QFileInfo>

#include <algorithm>

namespace {

constexpr int DEFAULT_LANGUAGE = 1; // English unless the settings file or --language says otherwise

// Five keys for config, seven for scan, twelve for upgrade. Keys left out are not checked, so a
// bad image path in a settings file does not stop a scan. The order also decides which of several
// errors is reported.
std::vector<const char *> keysOf(CliCommand command)
{
    std::vector<const char *> keys{SettingsSchema::KEY_DEV_NAME, SettingsSchema::KEY_DEV_BAUD, SettingsSchema::KEY_RF_POW, SettingsSchema::KEY_RF_FREQ, SettingsSchema::KEY_RF_ADDR};
    if (command == CliCommand::Scan || command == CliCommand::Upgrade) {
        keys.push_back(SettingsSchema::KEY_SCAN_MODE);
        keys.push_back(SettingsSchema::KEY_SCAN_TIMEOUT);
    }
    if (command == CliCommand::Upgrade) {
        for (const char *key : {SettingsSchema::KEY_PG_FILE, SettingsSchema::KEY_PG_SECTOR, SettingsSchema::KEY_TRAN_SIZE, SettingsSchema::KEY_PACK_WAIT, SettingsSchema::KEY_SECTOR_WAIT})
            keys.push_back(key);
    }
    return keys;
}

QString missingMessage(const CliField &field)
{
    // Wrapping the key in a string compares the text; two const char pointers would compare
    // addresses.
    if (std::string(field.key) == SettingsSchema::KEY_DEV_NAME)
        return QStringLiteral("no serial port given: use --port NAME (see '%1 ports')")
            .arg(QLatin1String(CliArgParser::PROGRAM));
    if (std::string(field.key) == SettingsSchema::KEY_PG_FILE)
        return QStringLiteral("no firmware image given: use --image FILE");
    return QStringLiteral("%1: no value given; expected %2").arg(QLatin1String(field.option), CliInputCheck::expected(field));
}

} // namespace

std::variant<CliRunValues, CliUsageError> CliRunValuesResolver::resolve(const CliOptions &options)
{
    const CliCommand command = options.command.value_or(CliCommand::Config);
    FaceConfigControl store;
    if (options.settings_file && !store.loadFromFile(*options.settings_file)) {
        return CliUsageError{QStringLiteral("--settings: '%1' cannot be read as a settings file "
                                            "(missing, not a JSON object, or no known key)")
                                 .arg(*options.settings_file),
                             command};
    }
    CliRunValues values;
    values.language = DEFAULT_LANGUAGE;
    if (options.settings_file) {
        const auto language = store.getConfig({SettingsSchema::KEY_LANGUAGE});
        // Only the integers 0 and 1 are taken from the file; another number or type leaves the
        // default in place without an error.
        if (!language.empty() && language.front().is_number_integer()) {
            const long long mode = language.front().get<long long>();
            if (mode == 0 || mode == 1)
                values.language = static_cast<int>(mode);
        }
    }
    if (options.language)
        values.language = *options.language;

    std::vector<FaceConfigControl::Pair> given;
    for (const auto &[field, value] : options.values)
        given.emplace_back(field->key, value);
    // Written after the file was loaded, so that an option replaces the file's value for the same
    // key.
    if (!given.empty())
        store.setConfig(given);

    // Holds just the values that passed or were replaced by a list entry; the settings below are
    // read from here, not from the store.
    FaceConfigControl::Value checked = FaceConfigControl::Value::object();
    for (const char *key : keysOf(command)) {
        const CliField &field = *CliInputCheck::fieldByKey(key);
        const auto found = store.getConfig({key});
        // The word only marks the error as not empty; the messages below are built from the field.
        const QString error = found.empty() ? QStringLiteral("missing") : CliInputCheck::check(field, found.front());
        if (error.isEmpty()) {
            checked[key] = found.front();
            continue;
        }
        // A listed value that is not in its list (a hand-edited file) is
        // taken as the list's first entry, as the panel shows and sends it.
        const SettingsSchema::Entry *entry = SettingsSchema::find(key);
        if (options.settings_file && entry && SettingsSchema::offList(*entry, found.front())) {
            checked[key] = entry->list.front();
            continue;
        }
        // Options were checked while parsing: what fails here came from a
        // settings file, or is a default that has no usable value.
        const bool empty_text = field.kind == CliField::Kind::Text
                                && (found.empty() || (found.front().is_string() && found.front().get<std::string>().empty()));
        // Without a settings file the user has nothing to correct but the command line, so the
        // message names the option to give. An empty text gets the same message even when it came
        // from a file.
        if (empty_text || !options.settings_file)
            return CliUsageError{missingMessage(field), command};
        const QString shown = found.empty() ? QStringLiteral("null") : CliInputCheck::display(field, found.front());
        return CliUsageError{QStringLiteral("settings file '%1': %2 is '%3', which %4 does not accept; expected %5")
                                 .arg(*options.settings_file, QLatin1String(key), shown,
                                      QLatin1String(field.option), CliInputCheck::expected(field)),
                             command};
    }

    // Needs a key that is in the checked object, since a missing one would be null and get() would
    // throw. The port is in every command's list; the image is asked for only after contains().
    auto text = [&](const char *key) { return QString::fromStdString(checked[key].get<std::string>()); };
    // Gives 0 for a key the command does not use: a config run gets scan_mode 0 and sector 0.
    auto number = [&](const char *key) { return checked.contains(key) ? checked[key].get<int>() : 0; };
    values.port = text(SettingsSchema::KEY_DEV_NAME);
    values.baud = number(SettingsSchema::KEY_DEV_BAUD);
    values.rf_power = number(SettingsSchema::KEY_RF_POW);
    values.rf_freq = number(SettingsSchema::KEY_RF_FREQ);
    values.rf_addr = CliInputCheck::fillAddr(checked[SettingsSchema::KEY_RF_ADDR]);
    values.scan_mode = number(SettingsSchema::KEY_SCAN_MODE);
    values.scan_timeout = checked.contains(SettingsSchema::KEY_SCAN_TIMEOUT) ? checked[SettingsSchema::KEY_SCAN_TIMEOUT].get<double>() : 0.0;
    if (checked.contains(SettingsSchema::KEY_PG_FILE))
        values.image = text(SettingsSchema::KEY_PG_FILE);
    values.sector = number(SettingsSchema::KEY_PG_SECTOR);
    values.tran_size = number(SettingsSchema::KEY_TRAN_SIZE);
    values.pack_wait = number(SettingsSchema::KEY_PACK_WAIT);
    values.once_wait_ms = number(SettingsSchema::KEY_SECTOR_WAIT);
    values.retries = options.retries;
    // The mode is read from the resolved values, so one set in the settings file counts too: with
    // mode 0, --expect 1 passes and --expect 3 is refused.
    if (options.expect) {
        // A single-device scan ends at the first answer.
        if (values.scan_mode == 0 && *options.expect != 1)
            return CliUsageError{QStringLiteral("--expect: '%1' is not accepted in single mode; expected 1 "
                                                "(or --mode multi)")
                                     .arg(*options.expect),
                                 command};
        values.expect = *options.expect;
    }
    // A multi-device upgrade reaches every device that hears the dongle.
    if (options.device && values.scan_mode != 0)
        return CliUsageError{QStringLiteral("--device: a chosen device is upgraded alone; use it in single mode"),
                             command};
    values.device = options.device;
    values.refuse_several = options.refuse_several;
    return values;
}

// The size limit follows from the sector and packet size, so a path accepted with one pair may be
// too large with another.
QString CliRunValuesResolver::checkImage(const QString &path, int sector, int tran_size)
{
    const long long max_bytes = OtaProgram::maxImageBytes(sector, tran_size);
    switch (OtaProgram::checkFile(path, max_bytes)) {
    case OtaImageFile::Usable:
        return {};
    case OtaImageFile::Missing:
        return QStringLiteral("--image: '%1' does not exist").arg(path);
    case OtaImageFile::NotRegular:
        return QStringLiteral("--image: '%1' is not a regular file").arg(path);
    case OtaImageFile::Empty:
        return QStringLiteral("--image: '%1' is empty").arg(path);
    case OtaImageFile::TooLarge:
        // The only case left for the message below, which breaks the limit down into its factors.
        break;
    }
    return QStringLiteral("--image: '%1' is %2 bytes; the protocol carries at most %3 bytes "
                          "(%4 sectors of %5 bytes, %6 packets of %7 bytes)")
        .arg(path)
        .arg(QFileInfo(path).size())
        .arg(max_bytes)
        .arg(OtaCommand::MAX_SECTOR_NUM)
        .arg(sector)
        .arg(OtaDeviceControl::MAX_PACKET_NUM)
        .arg(tran_size);
}
