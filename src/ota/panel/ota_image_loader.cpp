/*
 * Loads a firmware image into the program holder and brings the stored path, the path box, the
 * information line and the log into step with the outcome. A file picked in the dialog goes
 * through setLoadProgram, which loads it and hands the resulting path to setLoadProgramPath; the
 * information line is refreshed last. setLoadProgram itself leaves that line alone, so a direct
 * caller has to refresh it. The holder, the widgets and the log are held by reference and must
 * outlive the loader.
 */
#include "ota_image_loader.h"

#include "app_context.h"
#include "function.h"
#include "main_dialog_services.h"
#include "ota_command.h"
#include "ota_program.h"

#include <QColor>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>

namespace {

QString text(const char *key)
{
    return gol().language.getStr(QString::fromLatin1(key));
}

} // namespace

OtaImageLoader::OtaImageLoader(OtaProgramControl &program_, QLineEdit &path_edit_, QLabel &info_label_,
                               OtaLogFormatter &log_, std::function<void(const QString &)> store_path_)
    : program(program_), path_edit(path_edit_), info_label(info_label_), log(log_), store_path(std::move(store_path_))
{
}

bool OtaImageLoader::setLoadProgram(const QString &path, bool load)
{
    const QString abs = gol().folders.absPath(path);
    bool ok = false;
    if (load) {
        // An empty absolute path counts as a failed load without load() being called, and the
        // holder is cleared just the same.
        ok = !abs.isEmpty() && program.pg.load(abs);
        // A failed load leaves no earlier image behind the cleared path.
        if (!ok)
            program.pg.clear();
        else
            logImage(OtaImageEvent::Loaded);
    } else {
        // Only the holder's state is asked here, so `path` has to be the one of the image it
        // already holds.
        ok = program.pg.isLoad();
    }
    // A failure sends the null path through the same call, so the setting is overwritten too and
    // does not keep the file that failed.
    setLoadProgramPath(ok ? abs : QString());
    return ok;
}

void OtaImageLoader::setLoadProgramPath(const QString &path)
{
    store_path(gol().folders.relPath(path));
    path_edit.setText(gol().folders.absPath(path));
}

void OtaImageLoader::chooseAndLoad(const QString &stored_path, QWidget *parent)
{
    QString start_dir = last_pg_dir;
    if (!stored_path.isEmpty())
        start_dir = QFileInfo(gol().folders.absPath(stored_path)).absolutePath();
    const QString path = gol().fun->getOpenFileName(text("load_pg"), {QStringLiteral("*.bin")}, start_dir, parent);
    // A cancelled dialog changes nothing: image, path and information line stay as they were.
    if (path.isEmpty())
        return;
    // Remembered before the load, so a file that fails to load still decides where the next dialog
    // opens when no path is stored.
    last_pg_dir = QFileInfo(path).absolutePath();
    if (!setLoadProgram(path, true) && gol().main_dlg) {
        gol().main_dlg->setMessageBoxView(text("load_pg"),
                                          Function::getHtmlStr(text("load_err"), Qt::black, LOAD_ERROR_SIZE, false),
                                          MainDialogServices::MB_OK, MainDialogServices::ICON_CRITICAL,
                                          path + QLatin1Char('\n') + text("pg_file_err"), {}, parent);
    }
    // Needed after a failed load too: the holder was cleared, and the old image's figures must not
    // stay on show.
    resetProgramInfoView();
}

void OtaImageLoader::resetProgramInfoView()
{
    const std::optional<OtaProgramInfo> info = program.pg.getInfo();
    if (!info) {
        info_label.clear();
        info_label.setToolTip(QString());
        return;
    }
    const QString sep = QStringLiteral(" | ");
    const QColor black(0, 0, 0);
    // The four lists are matched by index and must keep the same length, ten entries each: entry
    // 2, the size value, is blue, bold and of size 3. A new item needs an entry in all four.
    const QStringList texts{sep, text("pg_size") + QStringLiteral(": "), OtaLogFormatter::sizeText(info->size),
                            sep, text("pg_align_size") + QStringLiteral(": "), OtaLogFormatter::sizeText(info->aligned_size),
                            sep, text("sector_num") + QStringLiteral(": "), QString::number(info->sector_num),
                            QStringLiteral(" |")};
    const QVariantList colors{black, black, QColor(0, 0, 255), black, black, Function::askColor(),
                              black, black, QColor(204, 51, 255), black};
    const QVariantList bolds{true, false, true, true, false, true, true, false, true, true};
    const QList<int> sizes{5, 3, 3, 5, 3, 3, 5, 3, 3, 5};
    info_label.setText(Function::getHtmlFromStrs(texts, colors, bolds, sizes));
    info_label.setToolTip(QStringLiteral("SHA-256: ") + info->sha256);
}

void OtaImageLoader::logImage(OtaImageEvent event)
{
    if (const std::optional<OtaProgramInfo> info = program.pg.getInfo())
        log.image(event, *info, OtaCommand::calcCrc(program.pg.getDatas(true)));
}
