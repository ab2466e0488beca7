#include "ota_panel_settings.h"

#include "ota_device_control.h"
#include "ota_rf_config_control.h"
#include "serial_port_ctrl.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

using Value = FaceConfigControl::Value;

// Whole numbers only; a decimal number with no fraction (a file written by
// hand may say 250.0) counts as whole.
std::optional<int> wholeIn(const Value &v, long long min, long long max)
{
    long long n = 0;
    if (v.is_number_integer()) {
        n = v.get<long long>();
    } else if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 1e15)
            return std::nullopt;
        n = static_cast<long long>(d);
    } else {
        return std::nullopt;
    }
    if (n < min || n > max)
        return std::nullopt;
    return static_cast<int>(n);
}

std::optional<double> numberIn(const Value &v, double min, double max)
{
    if (!v.is_number())
        return std::nullopt;
    const double d = v.get<double>();
    if (!std::isfinite(d) || d < min || d > max)
        return std::nullopt;
    return d;
}

std::optional<QString> text(const Value &v)
{
    if (!v.is_string())
        return std::nullopt;
    return QString::fromStdString(v.get<std::string>());
}

std::optional<bool> flag(const Value &v)
{
    if (!v.is_boolean())
        return std::nullopt;
    return v.get<bool>();
}

std::optional<std::vector<std::uint8_t>> bytes(const Value &v, int count)
{
    if (!v.is_array())
        return std::nullopt;
    std::vector<std::uint8_t> out;
    for (const Value &e : v) {
        const auto b = wholeIn(e, 0, 0xFF);
        if (!b)
            return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(*b));
    }
    return OtaPanelSettings::fitAddr(out, count);
}

// The stored value when it passes `check`, else the key's built-in default.
template <class Check>
auto pick(const FaceConfigControl &store, const char *key, Check check)
{
    const std::vector<Value> stored = store.getConfig({key});
    if (!stored.empty()) {
        if (auto v = check(stored.front()))
            return *v;
    }
    return check(FaceConfigControl::defaults().at(key)).value();
}

} // namespace

OtaPanelSettings OtaPanelSettings::fromStore(const FaceConfigControl &store)
{
    const OtaRfConfigControl rf;
    // Plain names: lambdas may not capture structured bindings in C++17.
    const auto freq_range = rf.getFreqRange();
    const int min_freq = freq_range.first;
    const int max_freq = freq_range.second;
    const auto tran_range = OtaDeviceControl::getTranSizesRange();
    const int min_tran = tran_range.first;
    const int max_tran = tran_range.second;
    const int addr_num = rf.getAddrMaxNum();

    OtaPanelSettings s;
    s.dev_name = pick(store, KEY_DEV_NAME, text);
    s.dev_baud = pick(store, KEY_DEV_BAUD, [](const Value &v) {
        return wholeIn(v, SerialPortCtrl::MIN_BAUD, SerialPortCtrl::MAX_BAUD);
    });
    s.pg_file_path = pick(store, KEY_PG_FILE, text);
    s.pg_sector = pick(store, KEY_PG_SECTOR, [](const Value &v) {
        return wholeIn(v, 1, std::numeric_limits<int>::max());
    });
    s.rf_power = pick(store, KEY_RF_POW, [](const Value &v) { return wholeIn(v, MIN_RF_POWER, MAX_RF_POWER); });
    s.rf_freq = pick(store, KEY_RF_FREQ, [&](const Value &v) { return wholeIn(v, min_freq, max_freq); });
    s.rf_addr = pick(store, KEY_RF_ADDR, [&](const Value &v) { return bytes(v, addr_num); });
    s.scan_mode = pick(store, KEY_SCAN_MODE, [](const Value &v) { return wholeIn(v, SCAN_SINGLE, SCAN_MULTI); });
    s.tran_size = pick(store, KEY_TRAN_SIZE, [&](const Value &v) { return wholeIn(v, min_tran, max_tran); });
    s.pack_wait = pick(store, KEY_PACK_WAIT, [](const Value &v) { return wholeIn(v, OtaDeviceControl::MIN_PACK_WAIT, OtaDeviceControl::MAX_PACK_WAIT); });
    s.once_wait_ms = pick(store, KEY_SECTOR_WAIT, [](const Value &v) {
        return wholeIn(v, OtaDeviceControl::MIN_ONCE_WAIT_MS, OtaDeviceControl::MAX_ONCE_WAIT_MS);
    });
    s.scan_timeout = pick(store, KEY_SCAN_TIMEOUT, [](const Value &v) {
        return numberIn(v, OtaDeviceControl::MIN_SCAN_TIMEOUT, OtaDeviceControl::MAX_SCAN_TIMEOUT);
    });
    s.log_to_file = pick(store, KEY_LOG_TO_FILE, flag);
    s.log_file_dir = pick(store, KEY_LOG_DIR, text);
    return s;
}

std::vector<std::uint8_t> OtaPanelSettings::fitAddr(const std::vector<std::uint8_t> &addr, int count)
{
    std::vector<std::uint8_t> out(addr.begin(), addr.begin() + std::min<std::size_t>(addr.size(), count));
    out.resize(static_cast<std::size_t>(count), 0xFF);
    return out;
}
