#pragma once

#include "settings_schema.h"

#include <QStringList>

#include <utility>
#include <vector>

// Fixed choices for the dongle's radio: transmit power (dBm), frequency (MHz)
// and the length of the radio address.
class OtaRfConfigControl
{
public:
    static constexpr int MIN_FREQ = SettingsSchema::MIN_RF_FREQ;       // MHz
    static constexpr int MAX_FREQ = SettingsSchema::MAX_RF_FREQ;       // MHz
    static constexpr int ADDR_MAX_NUM = SettingsSchema::RF_ADDR_BYTES; // bytes

    OtaRfConfigControl();

    QStringList getTxPowerItems() const;
    int getTxPowerIndex(int power) const;
    int getIndexTxPower(int index) const;
    QStringList getFreqItems() const;
    std::pair<int, int> getFreqRange() const { return {MIN_FREQ, MAX_FREQ}; }
    int getIndexFreq(int index) const;
    bool checkFreq(int freq) const { return freq >= MIN_FREQ && freq <= MAX_FREQ; }
    int getAddrMaxNum() const { return ADDR_MAX_NUM; }

private:
    std::vector<int> powers;                                  // dBm, -10..7
    const std::vector<int> freqs{2360, 2402, 2426, 2480, 2510}; // MHz
};
