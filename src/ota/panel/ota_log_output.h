#pragma once

#include <QObject>
#include <QString>

class LogTextEdit;
class OtaSettingsBinding;
class QLineEdit;
class QWidget;

// Where the panel's log goes besides the view: the log files' switch and
// their folder, shown in the folder box and made only for a log that goes
// to files.
class OtaLogOutput : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *LOG_NAME_HEAD = "ota_log";
    static constexpr const char *DEFAULT_LOG_DIR = "log";
    // Rich-text size of the folder question.
    static constexpr int QUESTION_SIZE = 4;

    // `dialog_parent` carries the folder chooser.
    OtaLogOutput(OtaSettingsBinding &settings, QLineEdit &folder_box, QWidget &dialog_parent);

    void setView(LogTextEdit *view) { log_view = view; }
    // The stored folder, or the fallback when it cannot be made, shown and applied.
    void initLogDir();
    // The log check box: checking it asks whether to choose the folder.
    void setToFile(bool checked);
    // Cleared lines still reach the log file.
    void clearView();

private:
    void applyLogOutput();
    void askSetLogSaveDir();
    void setLogSaveDir(bool yes);

    OtaSettingsBinding &settings;
    QLineEdit &folder_box;
    QWidget &dialog_parent;
    LogTextEdit *log_view = nullptr;
    QString last_log_dir; // folder last chosen for the log files
};
