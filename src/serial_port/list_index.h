#pragma once

#include <optional>

// Position in a table of `size` entries: 0..size-1 as given, -size..-1
// counted from the end; nullopt for anything else.
inline std::optional<int> listIndex(int index, int size)
{
    if (index >= 0 && index < size)
        return index;
    if (index < 0 && index >= -size)
        return size + index;
    return std::nullopt;
}
