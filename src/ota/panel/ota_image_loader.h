#pragma once

#include "ota_log_formatter.h"

#include <QString>

#include <functional>

class OtaProgramControl;
class QLabel;
class QLineEdit;
class QWidget;

// The panel's firmware image: loads it into the image holder, keeps its path
// in the settings and the path box, shows the information line and writes
// the image's log lines.
class OtaImageLoader
{
public:
    // Rich-text size of the load error's message.
    static constexpr int LOAD_ERROR_SIZE = 3;

    // `store_path` keeps a path (relative to the working folder where
    // possible) in the panel's settings.
    OtaImageLoader(OtaProgramControl &program, QLineEdit &path_edit, QLabel &info_label, OtaLogFormatter &log,
                   std::function<void(const QString &)> store_path);

    // Loads `path` (load) or takes the holder's state (not load); the path
    // box and the setting show the file, or nothing when there is none.
    bool setLoadProgram(const QString &path, bool load);
    void setLoadProgramPath(const QString &path);
    // The load button: the open-file dialog starts in the folder of
    // `stored_path`, else of the last file chosen; a failed load is told.
    void chooseAndLoad(const QString &stored_path, QWidget *parent);
    void resetProgramInfoView();
    void logImage(OtaImageEvent event);

private:
    OtaProgramControl &program;
    QLineEdit &path_edit;
    QLabel &info_label;
    OtaLogFormatter &log;
    std::function<void(const QString &)> store_path;
    QString last_pg_dir; // folder of the last file chosen with the load button
};
