#include "float_text.h"

#include <QByteArray>

#include <algorithm>
#include <cstdio>

QString getFloatText(double value, int p_n)
{
    // Enough for any double in fixed notation (309 integer digits) plus the decimals.
    constexpr int kMaxDecimals = 340;
    p_n = std::clamp(p_n, 0, kMaxDecimals);
    QByteArray text(400 + p_n, '\0');
    const int n = std::snprintf(text.data(), size_t(text.size()), "%.*f", p_n, value);
    if (n < 0)
        return {};
    text.truncate(std::min(n, int(text.size()) - 1));
    if (text.indexOf('.', 1) > 0) {
        while (text.endsWith('0'))
            text.chop(1);
        if (text.endsWith('.'))
            text.chop(1);
    }
    return QString::fromLatin1(text);
}
