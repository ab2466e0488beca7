/*
 * Gathers bytes, text or number lists into one QByteArray, and converts between that and a vector
 * of bytes. Only the int lists are range-checked, so only they can leave the object invalid.
 */
#include "byte_data.h"

ByteData::ByteData(const QByteArray &bytes) : data(bytes) {}

ByteData::ByteData(const QString &text) : data(text.toUtf8()) {}

ByteData::ByteData(const char *text) : data(QString::fromUtf8(text).toUtf8()) {}

ByteData::ByteData(const std::vector<std::uint8_t> &values) : data(fromByteList(values)) {}

ByteData::ByteData(const std::vector<int> &values)
{
    fromValues(values.data(), values.data() + values.size());
}

ByteData::ByteData(std::initializer_list<int> values)
{
    fromValues(values.begin(), values.end());
}

// One bad value discards the whole list: {1, 300} appends 1, then clears it and ends invalid,
// while an empty list stays valid with no bytes.
void ByteData::fromValues(const int *begin, const int *end)
{
    for (const int *v = begin; v != end; ++v) {
        if (*v < 0 || *v > 255) {
            data.clear();
            valid = false;
            return;
        }
        data.append(static_cast<char>(*v));
    }
}

std::vector<std::uint8_t> toByteList(const QByteArray &bytes)
{
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

QByteArray fromByteList(const std::vector<std::uint8_t> &values)
{
    return QByteArray(reinterpret_cast<const char *>(values.data()), static_cast<int>(values.size()));
}
