#pragma once

#include "app_folders.h"
#include "face_config_control.h"
#include "function.h"
#include "language_control.h"
#include "resource_control.h"
#include "version.h"

#include <memory>

class QApplication;
class MainDialogServices;
class RecordKeeper;

// The application context: the process-wide services every part reaches by
// name. Exactly one exists while the program runs; `gol()` gives it.
class AppContext
{
public:
    QApplication *main_app = nullptr;
    Version version;
    ResourceControl res;
    FaceConfigControl face_cfg;
    std::unique_ptr<Function> fun;
    LanguageControl language;
    // Where the settings file and the logs go; the working folder until main sets it.
    AppFolders folders;
    // Set when the main window is shown; nothing uses it earlier.
    MainDialogServices *main_dlg = nullptr;
    // This PC's upgrade records and the line's sender, once the start-up
    // load has read the settings; nothing is recorded without it.
    std::shared_ptr<RecordKeeper> records;

    // Creates the context on the GUI thread before any window exists. A second
    // call replaces it (tests start from a fresh context).
    static void first_init(QApplication *app, const Version &version = Version());
    static bool exists();
    static AppContext &instance();

    // Loads the built-in language table and applies the stored language mode.
    bool init();

private:
    AppContext(QApplication *app, const Version &version);
};

inline AppContext &gol()
{
    return AppContext::instance();
}
