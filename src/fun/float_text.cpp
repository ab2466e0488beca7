#include "float_text.h"

#include <algorithm>
#include <charconv>
#include <string>

QString getFloatText(double value, int p_n)
{
    // std::to_chars rounds the stored value correctly and, unlike printf,
    // ignores the user's locale: the decimal point is always ".".
    constexpr int kMaxDecimals = 340;
    p_n = std::clamp(p_n, 0, kMaxDecimals);
    std::string text(size_t(320 + p_n), '\0');
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value,
                                      std::chars_format::fixed, p_n);
    if (result.ec != std::errc())
        return {};
    text.resize(size_t(result.ptr - text.data()));
    if (text.find('.', 1) != std::string::npos) {
        while (!text.empty() && text.back() == '0')
            text.pop_back();
        if (!text.empty() && text.back() == '.')
            text.pop_back();
    }
    return QString::fromStdString(text);
}
