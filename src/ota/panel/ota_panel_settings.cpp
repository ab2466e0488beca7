/*
 * Turns the settings store into one struct of plain values. Each field goes through pick(), which
 * settles on the stored value, a list entry or the default, and whole() and text() then convert it
 * to the field's type. The address takes one step more through fitAddr(), so its length is the
 * same whatever the store holds. Nothing is written back to the store here.
 */
#include "ota_panel_settings.h"

#include "settings_schema.h"

#include <algorithm>

namespace {

using Value = FaceConfigControl::Value;

// The stored value when the schema accepts it; a listed value off its list
// becomes the list's first entry (what the panel then shows is what it
// sends); anything else gives the key's default.
Value pick(const FaceConfigControl &store, const char *key)
{
    // The entry is dereferenced at once, so `key` has to be one the schema knows.
    const SettingsSchema::Entry &entry = *SettingsSchema::find(key);
    const std::vector<Value> stored = store.getConfig({key});
    if (!stored.empty()) {
        if (SettingsSchema::accepts(entry, stored.front()))
            return stored.front();
        if (SettingsSchema::offList(entry, stored.front()))
            return Value(entry.list.front());
    }
    return entry.default_value;
}

int whole(const FaceConfigControl &store, const char *key)
{
    // Read as a double and then cast, so a fraction is dropped: 2.9 gives 2.
    return static_cast<int>(pick(store, key).get<double>());
}

QString text(const FaceConfigControl &store, const char *key)
{
    return QString::fromStdString(pick(store, key).get<std::string>());
}

} // namespace

OtaPanelSettings OtaPanelSettings::fromStore(const FaceConfigControl &store)
{
    OtaPanelSettings s;
    s.dev_name = text(store, KEY_DEV_NAME);
    s.dev_baud = whole(store, KEY_DEV_BAUD);
    s.pg_file_path = text(store, KEY_PG_FILE);
    s.pg_sector = whole(store, KEY_PG_SECTOR);
    s.rf_power = whole(store, KEY_RF_POW);
    s.rf_freq = whole(store, KEY_RF_FREQ);
    std::vector<std::uint8_t> addr;
    for (const Value &b : pick(store, KEY_RF_ADDR))
        addr.push_back(static_cast<std::uint8_t>(b.get<double>()));
    s.rf_addr = fitAddr(addr, SettingsSchema::RF_ADDR_BYTES);
    s.scan_mode = whole(store, KEY_SCAN_MODE);
    s.tran_size = whole(store, KEY_TRAN_SIZE);
    s.pack_wait = whole(store, KEY_PACK_WAIT);
    s.once_wait_ms = whole(store, KEY_SECTOR_WAIT);
    s.scan_timeout = pick(store, KEY_SCAN_TIMEOUT).get<double>();
    s.log_to_file = pick(store, KEY_LOG_TO_FILE).get<bool>();
    s.log_file_dir = text(store, KEY_LOG_DIR);
    return s;
}

std::vector<std::uint8_t> OtaPanelSettings::fitAddr(const std::vector<std::uint8_t> &addr, int count)
{
    // min() keeps the end inside a short address. With a count of 5, {1, 2, 3} becomes {1, 2, 3,
    // 0xFF, 0xFF}, and an address of seven bytes loses its last two.
    std::vector<std::uint8_t> out(addr.begin(), addr.begin() + std::min<std::size_t>(addr.size(), count));
    out.resize(static_cast<std::size_t>(count), 0xFF);
    return out;
}
