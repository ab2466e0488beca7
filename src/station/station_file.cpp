/*
 * Turns a station setup into JSON text and back, and carries that text to and from disk. Reading
 * goes from read() through fromText() and fromObject() to setupOf(), which pulls each key through
 * the small typed readers; these check it against its settings schema entry and throw Bad at the
 * first value that does not fit. fromObject() catches Bad, so callers see either a setup or one
 * message, and read() puts the path in front of it. Writing goes the other way through toObject(),
 * which leaves out a slot's unset values so that they are unset again when read back.
 */
#include "station_file.h"

#include "settings_schema.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

using SettingsSchema::Entry;

// A reading step's failure: the message that names the key.
struct Bad
{
    // Shown to the operator as it stands, so the place that throws puts the full key path into it.
    QString why;
};

// Completes the sentence "KEY must be ..." in numberOf(). The switch has no default branch, so a
// compiler can warn when the schema gains a type that has no wording here.
QString kindText(SettingsSchema::Type type)
{
    switch (type) {
    case SettingsSchema::Type::Integer: return QStringLiteral("a whole number");
    case SettingsSchema::Type::Number: return QStringLiteral("a number");
    case SettingsSchema::Type::Text: return QStringLiteral("a text");
    case SettingsSchema::Type::Flag: return QStringLiteral("true or false");
    case SettingsSchema::Type::ByteList: return QStringLiteral("a list of bytes");
    case SettingsSchema::Type::ObjectList: return QStringLiteral("a list of objects");
    }
    return QString();
}

// JSON has one number type, so 3 and 3.0 both count as whole while 3.5 does not. The limit of 1e15
// stays below 2^53, up to which a double holds every integer exactly; a larger value could already
// have been rounded by the parser.
bool isWhole(const QJsonValue &v)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    return std::isfinite(d) && std::floor(d) == d && std::fabs(d) <= 1e15;
}

// Words the limits that numberOf() tests. A list of permitted values takes precedence over the
// bounds, in the same order as in the test, so the message always speaks of the rule that was
// applied.
QString rangeText(const Entry &e)
{
    if (!e.list.empty()) {
        QStringList items;
        for (const long long v : e.list)
            items << QString::number(v);
        return QStringLiteral("one of ") + items.join(QStringLiteral(", "));
    }
    QString text = QStringLiteral("from %1 to %2").arg(e.min.value_or(0)).arg(e.max.value_or(0));
    if (e.unit && *e.unit)
        text += QLatin1Char(' ') + QLatin1String(e.unit);
    return text;
}

// The number of a numeric entry, checked against its type and range.
double numberOf(const Entry &e, const QJsonValue &v, const QString &where)
{
    // The type is tested before the range, so a text or null is reported as the wrong kind and not
    // as a number out of range. An Integer entry also refuses fractions.
    const bool typed = e.type == SettingsSchema::Type::Integer ? isWhole(v) : (v.isDouble() && std::isfinite(v.toDouble()));
    if (!typed)
        throw Bad{QStringLiteral("%1 must be %2").arg(where, kindText(e.type))};
    const double d = v.toDouble();
    // A bound the entry does not set does not limit the value, and both bounds are inclusive: with
    // a minimum of 1 and a maximum of 10, 10 passes and 12 is refused as "KEY is 12, not from 1 to
    // 10".
    const bool in = !e.list.empty()
                        ? std::find(e.list.begin(), e.list.end(), static_cast<long long>(d)) != e.list.end()
                        : (!e.min || d >= *e.min) && (!e.max || d <= *e.max);
    if (!in)
        throw Bad{QStringLiteral("%1 is %2, not %3").arg(where).arg(d).arg(rangeText(e))};
    return d;
}

// For keys named in the code, not for keys taken from a file: the key must be one the schema
// lists, because the result of the lookup is dereferenced as it is. Code that handles a file's own
// keys calls find() and tests the result.
const Entry &entry(const char *key)
{
    return *SettingsSchema::find(key);
}

// The key's value in the object, or its default when the file leaves it out.
QJsonValue valueOf(const QJsonObject &o, const char *key)
{
    // A key that is present with the value null is not left out: the null is returned and then
    // fails the caller's type check, unless the caller accepts null as setupOf() does for the
    // device.
    const QString k = QLatin1String(key);
    if (o.contains(k))
        return o.value(k);
    // The schema keeps its defaults in another JSON library's type, so the value is carried over
    // as text. It is wrapped in an array because a Qt JSON document is built around an array or an
    // object: a default of 5 becomes "[5]", and the first element is the 5 again. Defaults then
    // pass through the same checks as values from the file.
    return QJsonDocument::fromJson(QByteArray::fromStdString("[" + entry(key).default_value.dump() + "]"))
        .array()
        .first();
}

// The cast drops nothing of the fraction, since an Integer entry has passed isWhole() by then;
// that the value fits an int rests on the range the schema gives the key.
int intKey(const QJsonObject &o, const char *key)
{
    return int(numberOf(entry(key), valueOf(o, key), QLatin1String(key)));
}

double numberKey(const QJsonObject &o, const char *key)
{
    return numberOf(entry(key), valueOf(o, key), QLatin1String(key));
}

// Only a JSON true or false is taken; 0, 1 and "true" are refused, since Qt's toBool() would
// quietly turn each of them into false.
bool flagKey(const QJsonObject &o, const char *key)
{
    const QJsonValue v = valueOf(o, key);
    if (!v.isBool())
        throw Bad{QStringLiteral("%1 must be true or false").arg(QLatin1String(key))};
    return v.toBool();
}

// Tested first because toString() on a number gives an empty string, which would look like a text
// left empty.
QString textKey(const QJsonObject &o, const char *key)
{
    const QJsonValue v = valueOf(o, key);
    if (!v.isString())
        throw Bad{QStringLiteral("%1 must be a text").arg(QLatin1String(key))};
    return v.toString();
}

// A slot's value: checked like the store key it stands for.
std::optional<int> slotInt(const QJsonObject &o, const char *key, const char *like, const QString &where)
{
    // No default is filled in here. An absent key gives nullopt, which lets the slot follow the
    // station's shared value later, whereas a default would pin the slot to it.
    const QString k = QLatin1String(key);
    if (!o.contains(k))
        return std::nullopt;
    // The range comes from the entry named by `like`, while the message names the slot's own key,
    // for example the third slot's power as the slots key followed by "[2].power".
    return int(numberOf(entry(like), o.value(k), where + QLatin1Char('.') + k));
}

std::vector<std::uint8_t> addrOf(const QJsonValue &v, const QString &where)
{
    // toArray() gives an empty list for anything that is not an array, so the kind is tested as
    // well as the length.
    const QJsonArray list = v.toArray();
    if (!v.isArray() || list.size() != SettingsSchema::RF_ADDR_BYTES)
        throw Bad{QStringLiteral("%1 must be a list of %2 bytes").arg(where).arg(SettingsSchema::RF_ADDR_BYTES)};
    std::vector<std::uint8_t> addr;
    for (const QJsonValue &b : list) {
        // Tested before the narrowing below, which would otherwise wrap: 256 would become 0 and
        // address another device.
        if (!isWhole(b) || b.toDouble() < 0 || b.toDouble() > 0xFF)
            throw Bad{QStringLiteral("%1 must be a list of %2 bytes (0 to 255)").arg(where).arg(SettingsSchema::RF_ADDR_BYTES)};
        addr.push_back(std::uint8_t(b.toInt()));
    }
    return addr;
}

// Reads the settings in which one slot departs from the station. Walking the keys that are there,
// and not the known ones, is what makes a misspelt key an error; a setting that does not appear
// leaves its optional empty.
StationTransferOverride overridesOf(const QJsonValue &v, const QString &where)
{
    if (!v.isObject())
        throw Bad{QStringLiteral("%1 must be an object").arg(where)};
    const QJsonObject o = v.toObject();
    StationTransferOverride t;
    for (auto it = o.begin(); it != o.end(); ++it) {
        // The file uses the short name inside a slot, so the head is put back to find the shared
        // setting's entry: "sector" is checked exactly like "station_sector". For an unknown name
        // `e` is null, which is why it is dereferenced only in the branches whose key has matched.
        const std::string key = "station_" + it.key().toStdString();
        const Entry *e = SettingsSchema::find(key);
        const QString at = where + QLatin1Char('.') + it.key();
        if (key == SettingsSchema::KEY_STATION_SECTOR)
            t.sector = int(numberOf(*e, it.value(), at));
        else if (key == SettingsSchema::KEY_STATION_TRAN_SIZE)
            t.tran_size = int(numberOf(*e, it.value(), at));
        else if (key == SettingsSchema::KEY_STATION_PACK_WAIT)
            t.pack_wait = int(numberOf(*e, it.value(), at));
        else if (key == SettingsSchema::KEY_STATION_SECTOR_WAIT)
            t.once_wait_ms = int(numberOf(*e, it.value(), at));
        else if (key == SettingsSchema::KEY_STATION_SCAN_MODE)
            t.scan_mode = int(numberOf(*e, it.value(), at));
        else if (key == SettingsSchema::KEY_STATION_SCAN_TIMEOUT)
            t.scan_timeout = numberOf(*e, it.value(), at);
        else
            throw Bad{QStringLiteral("%1: unknown setting (sector, tran_size, pack_wait, sector_wait, scan_mode, "
                                     "scan_timeout)")
                          .arg(at)};
    }
    return t;
}

// Works in two passes. The loop refuses unknown keys and checks the texts, the address and the
// overrides; the lines after it read the texts and the numbers. A new slot key therefore has to be
// added to the loop as well, or files that use it are refused.
StationSlotConfig slotOf(const QJsonValue &v, int index)
{
    // The index counts from 0, so a message about the first slot names element [0].
    const QString where = QStringLiteral("%1[%2]").arg(QLatin1String(SettingsSchema::KEY_STATION_SLOTS)).arg(index);
    if (!v.isObject())
        throw Bad{QStringLiteral("%1 must be an object").arg(where)};
    const QJsonObject o = v.toObject();
    StationSlotConfig slot;
    for (auto it = o.begin(); it != o.end(); ++it) {
        const QString &k = it.key();
        const QString at = where + QLatin1Char('.') + k;
        if (k == QLatin1String(StationFile::SLOT_PORT) || k == QLatin1String(StationFile::SLOT_SERIAL_NUMBER)) {
            if (!it.value().isString())
                throw Bad{QStringLiteral("%1 must be a text").arg(at)};
        } else if (k == QLatin1String(StationFile::SLOT_ADDR)) {
            slot.addr = addrOf(it.value(), at);
        } else if (k == QLatin1String(StationFile::SLOT_OVERRIDES)) {
            // These three are only recognised here; slotInt() checks their type and range further
            // down.
            slot.transfer = overridesOf(it.value(), at);
        } else if (k != QLatin1String(StationFile::SLOT_BAUD) && k != QLatin1String(StationFile::SLOT_POWER)
                   && k != QLatin1String(StationFile::SLOT_FREQ)) {
            throw Bad{QStringLiteral("%1: unknown setting (port, serial_number, baud, power, freq, addr, overrides)").arg(at)};
        }
    }
    // An absent key gives an empty string here, and a present one has passed the text check above.
    slot.port = o.value(QLatin1String(StationFile::SLOT_PORT)).toString();
    slot.serial_number = o.value(QLatin1String(StationFile::SLOT_SERIAL_NUMBER)).toString();
    // Either one is enough, as a slot finds its dongle by path or by serial number. A port made of
    // blanks alone does not count as named.
    if (slot.port.trimmed().isEmpty() && slot.serial_number.isEmpty())
        throw Bad{QStringLiteral("%1 names no port").arg(where)};
    // Unlike power and frequency, the baud rate is no optional in the slot: when the key is absent
    // the value StationSlotConfig starts with stays.
    if (const auto baud = slotInt(o, StationFile::SLOT_BAUD, SettingsSchema::KEY_DEV_BAUD, where))
        slot.baud = *baud;
    slot.power_dbm = slotInt(o, StationFile::SLOT_POWER, SettingsSchema::KEY_RF_POW, where);
    slot.freq_mhz = slotInt(o, StationFile::SLOT_FREQ, SettingsSchema::KEY_RF_FREQ, where);
    return slot;
}

// Builds the whole setup or throws. Settings of StationConfig that have no key here, such as
// expect, removal_windows and reopen_interval_s, keep the values the struct starts with, and
// toObject() does not write them either.
StationSetup setupOf(const QJsonObject &o)
{
    // Only keys with the station head are held to the schema. Other keys pass unread, so a whole
    // settings file can be given. This runs before the format check, so a file with both problems
    // is reported by its unknown key.
    for (auto it = o.begin(); it != o.end(); ++it) {
        const std::string key = it.key().toStdString();
        if (key.rfind(SettingsSchema::STATION_HEAD, 0) == 0 && !SettingsSchema::find(key))
            throw Bad{QStringLiteral("%1: unknown station setting").arg(it.key())};
    }
    // The one key without a fallback to its default: its presence is what marks the object as a
    // station file.
    const QString format_key = QLatin1String(SettingsSchema::KEY_STATION_FORMAT);
    if (!o.contains(format_key))
        throw Bad{QStringLiteral("%1 is missing: not a station file").arg(format_key)};
    const QJsonValue format = o.value(format_key);
    // The value found may be of any JSON kind, so it is put in an array, printed compactly and
    // stripped of the brackets: "[7]" gives 7, and a text keeps its quotes, which shows the reader
    // that it was not a number.
    if (!isWhole(format) || format.toInt() != SettingsSchema::STATION_FORMAT)
        throw Bad{QStringLiteral("%1 %2 is not known (this program reads %3)")
                      .arg(format_key, QString::fromUtf8(QJsonDocument(QJsonArray{format}).toJson(QJsonDocument::Compact)).chopped(1).mid(1))
                      .arg(SettingsSchema::STATION_FORMAT)};

    StationSetup s;
    StationConfig &st = s.station;
    st.image_path = textKey(o, SettingsSchema::KEY_STATION_IMAGE);
    st.transfer.sector = intKey(o, SettingsSchema::KEY_STATION_SECTOR);
    st.transfer.tran_size = intKey(o, SettingsSchema::KEY_STATION_TRAN_SIZE);
    st.transfer.pack_wait = intKey(o, SettingsSchema::KEY_STATION_PACK_WAIT);
    st.transfer.once_wait_ms = intKey(o, SettingsSchema::KEY_STATION_SECTOR_WAIT);
    st.transfer.scan_mode = intKey(o, SettingsSchema::KEY_STATION_SCAN_MODE);
    st.transfer.scan_timeout = numberKey(o, SettingsSchema::KEY_STATION_SCAN_TIMEOUT);
    st.continuous = flagKey(o, SettingsSchema::KEY_STATION_CONTINUOUS);
    st.units = intKey(o, SettingsSchema::KEY_STATION_UNITS);
    st.refuse_several = flagKey(o, SettingsSchema::KEY_STATION_REFUSE_SEVERAL);
    // Null means that no device is chosen, which differs from any number, 0 included. It has to be
    // let through before numberOf(), which would refuse it.
    const QJsonValue device = valueOf(o, SettingsSchema::KEY_STATION_DEVICE);
    if (!device.isNull())
        st.device = int(numberOf(entry(SettingsSchema::KEY_STATION_DEVICE), device,
                                 QLatin1String(SettingsSchema::KEY_STATION_DEVICE)));
    const QJsonValue slot_list = valueOf(o, SettingsSchema::KEY_STATION_SLOTS);
    if (!slot_list.isArray())
        throw Bad{QStringLiteral("%1 must be a list of slots").arg(QLatin1String(SettingsSchema::KEY_STATION_SLOTS))};
    // Slots keep the order of the file, and that position is their index. An empty list is
    // accepted here and gives a setup without slots.
    const QJsonArray list = slot_list.toArray();
    for (int i = 0; i < list.size(); ++i)
        s.slot_configs.push_back(slotOf(list.at(i), i));
    return s;
}

// Each byte is written as a plain number, the form that addrOf() takes back.
QJsonArray addrJson(const std::vector<std::uint8_t> &addr)
{
    QJsonArray list;
    for (const std::uint8_t b : addr)
        list.append(int(b));
    return list;
}

} // namespace

namespace StationFile {

std::variant<StationSetup, QString> fromObject(const QJsonObject &object)
{
    // The boundary for Bad: it is private to this file and must not leave it. Other exceptions are
    // not caught here and pass through to the caller.
    try {
        return setupOf(object);
    } catch (const Bad &bad) {
        return bad.why;
    }
}

std::variant<StationSetup, QString> fromText(const QByteArray &text)
{
    QJsonParseError error{};
    // A syntax error and a valid text of the wrong shape are told apart: the first gives the
    // parser's message with the byte position, while a bare list such as [1, 2] parses and is then
    // refused because it is not an object.
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("not JSON: %1 at byte %2").arg(error.errorString()).arg(error.offset);
    if (!doc.isObject())
        return QStringLiteral("not a JSON object");
    return fromObject(doc.object());
}

std::variant<StationSetup, QString> read(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("'%1' does not exist").arg(path);
    // A pipe or a device would block or never end.
    if (!info.isFile())
        return QStringLiteral("'%1' is not a regular file").arg(path);
    // A file of exactly 4194304 bytes still passes.
    if (info.size() > MAX_FILE_BYTES)
        return QStringLiteral("'%1' is larger than a station file can be").arg(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("'%1' cannot be read: %2").arg(path, file.errorString());
    // The read is bounded as well, because the file can grow between the size test and this point;
    // at most 4194305 bytes are taken into memory.
    const auto parsed = fromText(file.read(MAX_FILE_BYTES + 1));
    if (const auto *why = std::get_if<QString>(&parsed))
        return QStringLiteral("'%1': %2").arg(path, *why);
    return parsed;
}

// Writes the shared settings in full, also those that equal their default, so a later change of a
// default does not alter a saved station. A setting added here needs its counterpart in setupOf(),
// and a slot's in slotOf() or overridesOf(), or the strict reader refuses the written file.
QJsonObject toObject(const StationSetup &setup)
{
    const StationConfig &st = setup.station;
    QJsonObject o;
    o.insert(QLatin1String(SettingsSchema::KEY_STATION_FORMAT), SettingsSchema::STATION_FORMAT);
    o.insert(QLatin1String(SettingsSchema::KEY_STATION_IMAGE), st.image_path);
    o.insert(QLatin1String(SettingsSchema::KEY_STATION_SECTOR), st.transfer.sector);
    o.insert(QLatin1String(SettingsSchema::KEY_STATION_TRAN_SIZE), st.transfer.tran_size);
    o.insert(QLatin1String(SettingsSchema::KEY_STATION_PACK_WAIT), st.transfer.pack_wait);
    o.insert(QLatin1String(SettingsSchema::KEY_STATION_SECTOR_WAIT), st.transfer.once_wait_ms);
    o.insert(QLatin1String(SettingsSchema::KEY_STATION_SCAN_MODE), st.transfer.scan_mode);
    o.insert(QLatin1String(SettingsSchema::KEY_STATION_SCAN_TIMEOUT), st.transfer.scan_timeout);
    o.insert(QLatin1String(SettingsSchema::KEY_STATION_CONTINUOUS), st.continuous);
    o.insert(QLatin1String(SettingsSchema::KEY_STATION_UNITS), st.units);
    // Written as null when no device is chosen, which setupOf() reads as exactly that.
    o.insert(QLatin1String(SettingsSchema::KEY_STATION_DEVICE), st.device ? QJsonValue(*st.device) : QJsonValue());
    o.insert(QLatin1String(SettingsSchema::KEY_STATION_REFUSE_SEVERAL), st.refuse_several);
    QJsonArray slot_list;
    for (const StationSlotConfig &c : setup.slot_configs) {
        QJsonObject s;
        s.insert(QLatin1String(SLOT_PORT), c.port);
        // Optional values are left out and not written as null: the reader takes an absent key as
        // unset but refuses null for a text, a number or an address.
        if (!c.serial_number.isEmpty())
            s.insert(QLatin1String(SLOT_SERIAL_NUMBER), c.serial_number);
        s.insert(QLatin1String(SLOT_BAUD), c.baud);
        if (c.power_dbm)
            s.insert(QLatin1String(SLOT_POWER), *c.power_dbm);
        if (c.freq_mhz)
            s.insert(QLatin1String(SLOT_FREQ), *c.freq_mhz);
        if (c.addr)
            s.insert(QLatin1String(SLOT_ADDR), addrJson(*c.addr));
        // Short names without the station head, since overridesOf() puts it in front. Note that
        // "sector_wait" holds once_wait_ms. The object is added only when at least one setting
        // departs from the station's.
        QJsonObject t;
        const StationTransferOverride &ov = c.transfer;
        if (ov.sector)
            t.insert(QStringLiteral("sector"), *ov.sector);
        if (ov.tran_size)
            t.insert(QStringLiteral("tran_size"), *ov.tran_size);
        if (ov.pack_wait)
            t.insert(QStringLiteral("pack_wait"), *ov.pack_wait);
        if (ov.once_wait_ms)
            t.insert(QStringLiteral("sector_wait"), *ov.once_wait_ms);
        if (ov.scan_mode)
            t.insert(QStringLiteral("scan_mode"), *ov.scan_mode);
        if (ov.scan_timeout)
            t.insert(QStringLiteral("scan_timeout"), *ov.scan_timeout);
        if (!t.isEmpty())
            s.insert(QLatin1String(SLOT_OVERRIDES), t);
        slot_list.append(s);
    }
    o.insert(QLatin1String(SettingsSchema::KEY_STATION_SLOTS), slot_list);
    return o;
}

QByteArray toText(const StationSetup &setup)
{
    return QJsonDocument(toObject(setup)).toJson(QJsonDocument::Indented);
}

QString write(const QString &path, const StationSetup &setup)
{
    const QByteArray text = toText(setup);
    // Written beside the file and renamed over it: a crash or a full disk
    // leaves the old station whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("'%1' cannot be written: %2").arg(path, file.errorString());
    // A short write counts as a failure too. Returning before commit() leaves the target as it
    // was, because QSaveFile discards its temporary file when it is destroyed.
    if (file.write(text) != text.size())
        return QStringLiteral("'%1' cannot be written: %2").arg(path, file.errorString());
    // The target is replaced at this call and not before, so its failure has to be reported like
    // one of the writing itself.
    if (!file.commit())
        return QStringLiteral("'%1' cannot be written: %2").arg(path, file.errorString());
    return QString();
}

} // namespace StationFile
