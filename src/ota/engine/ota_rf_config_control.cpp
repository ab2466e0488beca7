#include "ota_rf_config_control.h"

#include "list_index.h"

#include <algorithm>

namespace {

constexpr int MIN_POWER = -10; // dBm
constexpr int MAX_POWER = 7;   // dBm

QStringList toTexts(const std::vector<int> &values)
{
    QStringList texts;
    for (int v : values)
        texts.append(QString::number(v));
    return texts;
}

int indexOf(const std::vector<int> &values, int value)
{
    const auto it = std::find(values.begin(), values.end(), value);
    return it == values.end() ? 0 : static_cast<int>(it - values.begin());
}

int valueAt(const std::vector<int> &values, int index, int fallback)
{
    const auto i = listIndex(index, static_cast<int>(values.size()));
    return i ? values[static_cast<std::size_t>(*i)] : fallback;
}

} // namespace

OtaRfConfigControl::OtaRfConfigControl()
{
    for (int p = MIN_POWER; p <= MAX_POWER; ++p)
        powers.push_back(p);
}

QStringList OtaRfConfigControl::getTxPowerItems() const
{
    return toTexts(powers);
}

int OtaRfConfigControl::getTxPowerIndex(int power) const
{
    return indexOf(powers, power);
}

int OtaRfConfigControl::getIndexTxPower(int index) const
{
    return valueAt(powers, index, powers.front());
}

QStringList OtaRfConfigControl::getFreqItems() const
{
    return toTexts(freqs);
}

int OtaRfConfigControl::getFreqIndex(int freq) const
{
    return indexOf(freqs, freq);
}

int OtaRfConfigControl::getIndexFreq(int index) const
{
    return valueAt(freqs, index, MIN_FREQ);
}
