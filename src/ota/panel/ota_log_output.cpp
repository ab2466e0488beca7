/*
 * Keeps the log-file switch and folder in the settings and applies them to the log view. Switching
 * the log on stores the switch, asks about the folder and applies the result only in
 * setLogSaveDir, whatever the answer; switching it off takes effect at once. The view must be set
 * before the other public methods are called, since they use it directly.
 */
#include "ota_log_output.h"

#include "app_context.h"
#include "log_text_edit.h"
#include "main_dialog_services.h"
#include "ota_settings_binding.h"

#include <QLineEdit>
#include <QPointer>

namespace {

QString text(const char *key)
{
    return gol().language.getStr(QString::fromLatin1(key));
}

} // namespace

OtaLogOutput::OtaLogOutput(OtaSettingsBinding &settings, QLineEdit &folder_box, QWidget &dialog_parent)
    : QObject(&dialog_parent)
    , settings(settings)
    , folder_box(folder_box)
    , dialog_parent(dialog_parent)
{
}

void OtaLogOutput::initLogDir()
{
    QString dir = settings.read(&OtaPanelSettings::log_file_dir);
    // An installed program keeps its logs in the user's state folder.
    if (gol().folders.installed() && dir == QString::fromLatin1(DEFAULT_LOG_DIR)) {
        // Only the untouched default is replaced, so a folder chosen by the user stays. The new
        // one is stored because applyLogOutput reads the folder back from the settings.
        dir = gol().folders.defaultLogDir();
        settings.store(&OtaPanelSettings::log_file_dir, OtaPanelSettings::KEY_LOG_DIR, dir);
    }
    // The folder is made for a log that goes to files, not before.
    const bool to_file = settings.read(&OtaPanelSettings::log_to_file);
    QString abs = gol().folders.absPath(dir);
    // With file logging off the folder is not tried, so only an empty path leads to the fallback
    // then.
    if (abs.isEmpty() || (to_file && !Function::checkAndCreateDir(abs))) {
        const QString fallback = gol().folders.defaultLogDir();
        settings.store(&OtaPanelSettings::log_file_dir, OtaPanelSettings::KEY_LOG_DIR, fallback);
        abs = gol().folders.absPath(fallback);
        if (to_file)
            Function::checkAndCreateDir(abs);
    }
    folder_box.setText(abs);
    applyLogOutput();
}

void OtaLogOutput::applyLogOutput()
{
    const OtaPanelSettings s = settings.settings();
    log_view->setOutputFileEnable(s.log_to_file);
    // Setting the folder creates it: only for a log that goes to files.
    if (s.log_to_file)
        log_view->setOutputFileDir(gol().folders.absPath(s.log_file_dir), QString::fromLatin1(LOG_NAME_HEAD));
}

void OtaLogOutput::setToFile(bool checked)
{
    settings.store(&OtaPanelSettings::log_to_file, OtaPanelSettings::KEY_LOG_TO_FILE, checked);
    if (checked) {
        askSetLogSaveDir();
        return;
    }
    log_view->setOutputFileEnable(false);
}

void OtaLogOutput::clearView()
{
    log_view->setClear(true);
}

void OtaLogOutput::askSetLogSaveDir()
{
    // Without a main dialog there is nobody to ask; this counts as a "no", which still turns file
    // output on with the stored folder.
    if (!gol().main_dlg) {
        setLogSaveDir(false);
        return;
    }
    MessageCall call;
    // The answer may come after the panel is gone. This object is a child of dialog_parent and
    // dies with it, so the callback holds a guarded pointer and drops a late answer.
    call.fn = [output = QPointer<OtaLogOutput>(this)](bool yes, const QVariantList &) {
        if (output)
            output->setLogSaveDir(yes);
    };
    gol().main_dlg->setMessageBoxView(
        text("set_save_dir"), Function::getHtmlStr(text("ask_set_save_dir"), Function::askColor(), QUESTION_SIZE, true),
        MainDialogServices::MB_YES_NO, MainDialogServices::ICON_NONE, {}, call);
}

void OtaLogOutput::setLogSaveDir(bool yes)
{
    if (yes) {
        const QString stored = settings.read(&OtaPanelSettings::log_file_dir);
        const QString start_dir = stored.isEmpty() ? last_log_dir : gol().folders.absPath(stored);
        const QString dir = gol().fun->getSaveDirName(text("set_save_dir"), start_dir, &dialog_parent);
        // A cancelled chooser returns an empty name and keeps the stored folder.
        if (!dir.isEmpty()) {
            last_log_dir = dir;
            settings.store(&OtaPanelSettings::log_file_dir, OtaPanelSettings::KEY_LOG_DIR, gol().folders.relPath(dir));
            folder_box.setText(dir);
        }
    }
    // Stands outside the branch because a "no" or a cancelled chooser must still start the file
    // output that setToFile has only stored.
    applyLogOutput();
}
