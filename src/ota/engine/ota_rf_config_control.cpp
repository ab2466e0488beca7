/*
 * Offers the radio's power and frequency choices as texts for display and maps between a position
 * in a list and its value.
 */
#include "ota_rf_config_control.h"

#include "list_index.h"


namespace {

constexpr int MIN_POWER = SettingsSchema::MIN_RF_POWER; // dBm
constexpr int MAX_POWER = SettingsSchema::MAX_RF_POWER; // dBm

QStringList toTexts(const std::vector<int> &values)
{
    QStringList texts;
    for (int v : values)
        texts.append(QString::number(v));
    return texts;
}

} // namespace

OtaRfConfigControl::OtaRfConfigControl()
{
    // One entry per dBm in rising order, both ends included, so a power's position is its distance
    // from MIN_POWER: in -10..7, 0 dBm sits at index 10.
    for (int p = MIN_POWER; p <= MAX_POWER; ++p)
        powers.push_back(p);
}

QStringList OtaRfConfigControl::getTxPowerItems() const
{
    return toTexts(powers);
}

int OtaRfConfigControl::getTxPowerIndex(int power) const
{
    return indexIn(powers, power, 0);
}

int OtaRfConfigControl::getIndexTxPower(int index) const
{
    return valueAt(powers, index, powers.front());
}

QStringList OtaRfConfigControl::getFreqItems() const
{
    return toTexts(freqs);
}

int OtaRfConfigControl::getIndexFreq(int index) const
{
    return valueAt(freqs, index, MIN_FREQ);
}
