#pragma once

#include <QString>

// Where the settings file and the default log folder live, and what relative
// paths in the settings are relative to. A development run (the program in
// its build tree) and Windows keep everything in the working folder; an
// installed program on Linux uses the user's configuration and state folders
// (XDG), so a desktop start writes nothing into the home folder.
class AppFolders
{
public:
    static constexpr const char *APP_FOLDER = "vestrel-ota";
    static constexpr const char *LOG_FOLDER = "log";

    // The folders of the program at `program_path` (its own full path); an
    // empty path keeps the working folder.
    static AppFolders forProgram(const QString &program_path, const QString &settings_name);
    // Whether the program runs from the build tree it was built in.
    static bool inBuildTree(const QString &program_path);

    bool installed() const { return user_folders; }
    // The settings file, absolute when it is in the user's folders.
    QString settingsFile() const { return settings_file; }
    // The default log folder as the settings keep it.
    QString defaultLogDir() const { return default_log_dir; }

    // Relative paths of the settings are relative to the settings file's
    // folder; in the working folder that is the working folder itself.
    QString absPath(const QString &path) const;
    QString relPath(const QString &path) const;
    // Creates the settings file's folder when it is missing.
    bool makeSettingsFolder() const;

private:
    QString baseDir() const;

    bool user_folders = false;
    QString settings_file;
    QString default_log_dir = QString::fromLatin1(LOG_FOLDER);
};
