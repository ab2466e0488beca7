/*
 * Turns spaced hex text into bytes, so that tests can spell out frames as they travel, either as a
 * vector or as a QByteArray.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// "12 01 4F" -> the bytes 0x12 0x01 0x4F.
inline std::vector<std::uint8_t> hexBytes(const char *text)
{
    std::vector<std::uint8_t> bytes;
    for (const QString &item : QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        bytes.push_back(static_cast<std::uint8_t>(item.toUInt(nullptr, 16)));
    return bytes;
}

inline QByteArray hexArray(const char *text)
{
    const std::vector<std::uint8_t> bytes = hexBytes(text);
    // The QByteArray takes its own copy, so the local vector may go.
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<int>(bytes.size()));
}
