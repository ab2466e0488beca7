/*
 * Collects helpers around Qt for file dialogs, paths, opening things through the platform layer,
 * rich text, icons and folder creation. They keep no data between calls, but relative paths depend
 * on the current directory at the time of the call. Paths are turned to native separators before
 * they go to the platform functions. The dialog, icon and screen helpers need a running GUI
 * application.
 */
#include "function.h"

#include "desktop_os.h"
#include "float_text.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

int Function::checkSelfMode() const
{
    return checkSelfMode(QCoreApplication::applicationFilePath());
}

// Judges by the file name and its surroundings alone. Without an "exe" suffix, in either case, it
// is a DevelopmentRun; C:/app/tool.exe with C:/app/_internal/base_library.zip present is a
// FolderPackage, and without the marker in either place a SingleExecutable.
int Function::checkSelfMode(const QString &programPath)
{
    const QFileInfo program(programPath);
    if (program.suffix().toLower() != QLatin1String("exe"))
        return DevelopmentRun;
    const QDir folder = program.absoluteDir();
    const QString marker = QStringLiteral("base_library.zip");
    if (folder.exists(marker) || QFileInfo(folder.filePath(QStringLiteral("_internal/") + marker)).exists())
        return FolderPackage;
    return SingleExecutable;
}

QString Function::openFileFilter(const QStringList &fmts)
{
    if (fmts.isEmpty())
        return QStringLiteral("File (*.*)");
    // All patterns share one entry: "*.png" and "*.jpg" give "File (*.png *.jpg)", so the dialog
    // shows both kinds together.
    return QStringLiteral("File (") + fmts.join(QLatin1Char(' ')) + QLatin1Char(')');
}

QString Function::saveFileFilter(const QStringList &fmts)
{
    if (fmts.isEmpty())
        return QStringLiteral("File (*.*)");
    // Each pattern gets an entry of its own, "File (*.png);;File (*.jpg)", so that the user picks
    // one type to save as.
    QStringList entries;
    for (const QString &fmt : fmts)
        entries << QStringLiteral("File (") + fmt + QLatin1Char(')');
    return entries.join(QStringLiteral(";;"));
}

QString Function::getOpenFileName(const QString &title, const QStringList &fmts,
                                  const QString &f_dir, QWidget *parent)
{
    const QString path = QFileDialog::getOpenFileName(parent, title, f_dir, openFileFilter(fmts));
    // A cancelled dialog gives an empty string, which passes through unchanged.
    return QDir::fromNativeSeparators(path);
}

QString Function::getSaveFileName(const QString &title, const QStringList &fmts,
                                  const QString &f_dir, const QString &name, QWidget *parent)
{
    // Without a folder the bare name is the starting point, and the dialog resolves it itself.
    const QString start = f_dir.isEmpty() ? name : QDir(f_dir).filePath(name);
    return QFileDialog::getSaveFileName(parent, title, start, saveFileFilter(fmts));
}

QString Function::getSaveDirName(const QString &title, const QString &f_dir, QWidget *parent)
{
    return QFileDialog::getExistingDirectory(parent, title, f_dir);
}

bool Function::explorerViewFile(const QString &path)
{
    return platform::showInFileManager(QDir::toNativeSeparators(path).toStdString());
}

bool Function::openAndRun(const QString &path)
{
    return platform::openWithAssociatedProgram(getAbsPath(path).toStdString());
}

bool Function::openAddress(const QString &url)
{
    return platform::openAddress(url.toStdString());
}

QString Function::getRelPath(const QString &path)
{
    if (path.isEmpty())
        return path;
    const QDir cwd = QDir::current();
    const QString absolute = cwd.absoluteFilePath(path);
    // From /home/a, the path /home/b/x.txt becomes ../b/x.txt; the current folder itself becomes
    // ".".
    const QString relative = cwd.relativeFilePath(absolute);
    // A path on another drive stays absolute: there is no relative form.
    if (QDir::isAbsolutePath(relative))
        return path;
    return QDir::toNativeSeparators(relative.isEmpty() ? QStringLiteral(".") : relative);
}

QString Function::getAbsPath(const QString &path)
{
    // An empty path would otherwise turn into the current folder.
    if (path.isEmpty())
        return {};
    return QDir::toNativeSeparators(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
}

std::optional<QRect> Function::getCurrentScreenRect()
{
    // Screens need not fill a rectangle, so the position may lie in none of them; the caller then
    // gets nullopt.
    const QPoint cursor = QCursor::pos();
    for (const QScreen *screen : QGuiApplication::screens()) {
        if (screen->geometry().contains(cursor))
            return screen->geometry();
    }
    return std::nullopt;
}

QString Function::getHtmlStr(const QString &txt, const QColor &color, int size, bool bold)
{
    if (txt.isEmpty())
        return {};
    // Bold red "Hi" in size 3 gives <b><font color=#ff0000 size=3>Hi</font></b>.
    QString html = QStringLiteral("<font color=") + color.name(QColor::HexRgb) +
                   QStringLiteral(" size=") + QString::number(size) + QLatin1Char('>') + txt +
                   QStringLiteral("</font>");
    if (bold)
        html = QStringLiteral("<b>") + html + QStringLiteral("</b>");
    return html;
}

QString Function::getHtmlFromStrs(const QStringList &txts, const QVariantList &colors,
                                  const QVariantList &bolds, const QList<int> &sizes)
{
    QString html;
    // The texts set the number of pieces. The other lists may be shorter: value() then yields a
    // null variant or the given default, which means black, not bold and size 3.
    for (int i = 0; i < txts.size(); ++i) {
        const QVariant color = colors.value(i);
        const QVariant bold = bolds.value(i);
        html += getHtmlStr(txts.at(i), color.isNull() ? QColor(Qt::black) : color.value<QColor>(),
                           sizes.value(i, 3), bold.isNull() ? false : bold.toBool());
    }
    return html;
}

QIcon Function::getStandardIcon(int n)
{
    const QStyle *style = QApplication::style();
    // Checked before the cast, so that only numbers within the enumeration's range reach the
    // style.
    if (!style || n < 0 || n > int(QStyle::SP_LineEditClearButton))
        return {};
    return style->standardIcon(static_cast<QStyle::StandardPixmap>(n));
}

namespace {

// The folder part of `path` as the walk up the chain sees it: empty once a
// relative path has no leading part left.
QString parentOf(const QString &path)
{
    const QString normal = QDir::fromNativeSeparators(path);
    const int slash = normal.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    QString head = normal.left(slash);
    // "/" and "C:/" are their own parents; the walk stops there.
    if (head.isEmpty() || head.endsWith(QLatin1Char(':')))
        head += QLatin1Char('/');
    return head;
}

} // namespace

// True when the folder exists at the end, whether it was there before or was made now.
bool Function::checkAndCreateDir(const QString &path)
{
    QStringList missing;
    QString current = path;
    bool found = false;
    // Climbs to the nearest existing ancestor and collects what is missing, outermost first: for
    // /a/b/c with only /a present, the list is /a/b, /a/b/c.
    while (!current.isEmpty()) {
        if (QFileInfo::exists(current)) {
            found = true;
            break;
        }
        missing.prepend(current);
        const QString parent = parentOf(current);
        // A root that does not exist, such as an absent drive, is its own parent; without this
        // check the loop would never end.
        if (parent == QDir::fromNativeSeparators(current))
            break;
        current = parent;
    }
    // A file where the folder or one of its parents belongs is no folder:
    // writing below it would fail later, without a word.
    if (!found || !QFileInfo(current).isDir())
        return false;
    // mkdir() makes a single level, so each parent must come before its child. A failure midway
    // leaves the folders made so far.
    for (const QString &folder : qAsConst(missing)) {
        if (!QDir().mkdir(folder))
            return false;
    }
    return true;
}

QString Function::getFileName(const QString &f_dir, const QString &name)
{
    const QDir dir(f_dir.isEmpty() ? QDir::currentPath() : f_dir);
    if (!dir.exists(name))
        return name;
    // Only the last suffix counts as the extension: a taken "a.tar.gz" becomes "a.tar_1.gz". If
    // "report.txt" and "report_1.txt" exist, the result is "report_2.txt". Nothing is created
    // here.
    const QFileInfo info(name);
    const QString stem = info.completeBaseName();
    const QString extension = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    for (int n = 1;; ++n) {
        const QString candidate = stem + QLatin1Char('_') + QString::number(n) + extension;
        if (!dir.exists(candidate))
            return candidate;
    }
}

QString Function::getFloatText(double value, int p_n)
{
    // The leading :: selects the free function; without it the member would call itself without
    // end.
    return ::getFloatText(value, p_n);
}
