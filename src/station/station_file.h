#pragma once

#include "station_types.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <variant>
#include <vector>

// A station as the operator set it up: the settings every slot shares and
// the slots themselves.
struct StationSetup
{
    StationConfig station;
    std::vector<StationSlotConfig> slot_configs;
};

// The station file: a JSON object of the settings store's "station_" keys
// (the GUI's File > Save in the station writes exactly that; a whole
// settings file holds them too). Reading is strict: a value of the wrong
// type or out of its range, an unknown "station_" key or layout version is
// an error naming the key, never a guess. Keys left out take their defaults.
namespace StationFile {

// Largest file read; a station of hundreds of slots stays far below.
constexpr qint64 MAX_FILE_BYTES = 4 * 1024 * 1024;

// Slot keys.
constexpr const char *SLOT_PORT = "port";
constexpr const char *SLOT_SERIAL_NUMBER = "serial_number";
constexpr const char *SLOT_BAUD = "baud";
constexpr const char *SLOT_POWER = "power";
constexpr const char *SLOT_FREQ = "freq";
constexpr const char *SLOT_ADDR = "addr";
constexpr const char *SLOT_OVERRIDES = "overrides";

std::variant<StationSetup, QString> fromObject(const QJsonObject &object);
std::variant<StationSetup, QString> fromText(const QByteArray &text);
std::variant<StationSetup, QString> read(const QString &path);

// Every "station_" key, the slots with their set values only.
QJsonObject toObject(const StationSetup &setup);
QByteArray toText(const StationSetup &setup);
// Replaces the file only once the new text is whole; the error, or empty.
QString write(const QString &path, const StationSetup &setup);

} // namespace StationFile
