#pragma once

#include <QString>

#include <optional>

// Serial port names by platform. Both rule sets are pure and compiled
// everywhere so that each can be tested on any machine.
namespace PortNameRules {

constexpr int MIN_COM_NUM = 1;
constexpr int MAX_COM_NUM = 255;

// Windows: "COM" and a decimal number 1..255 (COM03 reads as port 3), also
// in the device form "\\.\COM12".
std::optional<int> windowsPortNumber(const QString &name);

// Linux and other POSIX systems: a device path below /dev whose name ends in
// digits (/dev/ttyUSB0, /dev/ttyACM1, /dev/pts/7); the digits are the number.
std::optional<int> posixPortNumber(const QString &name);

// The rules of the platform the program runs on.
std::optional<int> portNumber(const QString &name);

} // namespace PortNameRules
