#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <vector>

// Bytes handed to the serial link: a byte string, a list of byte values or
// text (sent as UTF-8). A list holding a value outside 0..255 is refused.
class ByteData
{
public:
    ByteData(const QByteArray &bytes);
    ByteData(const QString &text);
    ByteData(const char *text);
    ByteData(const std::vector<std::uint8_t> &values);
    ByteData(const std::vector<int> &values);
    ByteData(std::initializer_list<int> values);

    bool isValid() const { return valid; }
    const QByteArray &bytes() const { return data; }

private:
    void fromValues(const int *begin, const int *end);

    QByteArray data;
    bool valid = true;
};

std::vector<std::uint8_t> toByteList(const QByteArray &bytes);
QByteArray fromByteList(const std::vector<std::uint8_t> &values);
