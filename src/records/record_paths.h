#pragma once

#include <QString>

// Where the records file of this PC lives.
namespace RecordPaths {

constexpr const char *FILE_NAME = "records.sqlite";
constexpr const char *APP_FOLDER = "vestrel-ota";
// The environment variable that names the line's database.
constexpr const char *LINE_ENV = "VESTREL_RECORDS";

// The user's data folder (XDG_DATA_HOME, else ~/.local/share, on Linux;
// %LOCALAPPDATA% on Windows); a Windows copy that was not installed (the
// portable zip: no uninstaller beside it) keeps its records beside itself.
QString defaultFile(const QString &program_path);

} // namespace RecordPaths
