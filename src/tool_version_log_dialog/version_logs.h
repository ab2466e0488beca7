#pragma once

#include <nlohmann/json.hpp>

// The tool's version history, oldest first. Each entry holds `version`,
// `log_cn`, `log_en` and the download addresses `url` (single executable)
// and `pack_url` (folder package) on the maker's download site.
nlohmann::ordered_json version_logs();
