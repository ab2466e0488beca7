#pragma once

#include <algorithm>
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

// The entry at a table index (see listIndex), or the fallback.
template <typename Table, typename Value>
Value valueAt(const Table &table, int index, Value fallback)
{
    const auto i = listIndex(index, static_cast<int>(table.size()));
    return i ? static_cast<Value>(table[static_cast<std::size_t>(*i)]) : fallback;
}

// The index of a value in a table, or the fallback when it is not there.
template <typename Table, typename Value>
int indexIn(const Table &table, const Value &value, int fallback)
{
    const auto it = std::find(std::begin(table), std::end(table), value);
    return it == std::end(table) ? fallback : static_cast<int>(it - std::begin(table));
}
