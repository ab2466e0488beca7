#pragma once

#include <nlohmann/json.hpp>

// The built-in table of every visible text: key -> [Simplified Chinese, English].
nlohmann::ordered_json language_string_dict();
