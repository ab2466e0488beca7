#pragma once

#include <QString>

// The update's own texts come in both languages: 1 English, any other value
// Simplified Chinese.
inline QString updateText(int language, const char *english, const char *chinese)
{
    return QString::fromUtf8(language == 1 ? english : chinese);
}
