// Regenerates the program's icons: vestrel-icons <res/image folder> [png folder]
// writes every icon of the table as a Windows icon file, and with a second
// folder also the logo as PNG files for the Linux desktop entry.
#include "ico_file_writer.h"
#include "icon_painter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

namespace {

// The sizes Windows picks from for menus, buttons, the task bar and Explorer.
const QVector<int> kIcoSizesPx = {16, 20, 24, 32, 40, 48, 64};
const QVector<int> kLogoExtraSizesPx = {128, 256};
const QVector<int> kDesktopPngSizesPx = {16, 32, 48, 64, 128, 256};

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        QTextStream(stderr) << "cannot write " << path << '\n';
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2 || args.size() > 3) {
        QTextStream(stderr) << "usage: vestrel-icons <ico folder> [png folder]\n";
        return 2;
    }
    const QDir icoDir(args[1]);
    if (!QDir().mkpath(icoDir.path()))
        return 1;
    for (const IconPainter::Icon &icon : IconPainter::icons()) {
        QVector<int> sizes = kIcoSizesPx;
        if (icon.fileName == QLatin1String("logo.ico"))
            sizes += kLogoExtraSizesPx;  // the about box and Explorer show it large
        QVector<QImage> images;
        for (int size : sizes)
            images.append(IconPainter::render(icon, size));
        if (!writeFile(icoDir.filePath(icon.fileName), IcoFileWriter::encode(images)))
            return 1;
    }
    if (args.size() == 3) {
        const QDir pngDir(args[2]);
        if (!QDir().mkpath(pngDir.path()))
            return 1;
        const IconPainter::Icon &logo = *IconPainter::find(QStringLiteral("logo.ico"));
        for (int size : kDesktopPngSizesPx) {
            const QString path = pngDir.filePath(QStringLiteral("vestrel-ota-%1.png").arg(size));
            if (!IconPainter::render(logo, size).save(path, "PNG"))
                return 1;
        }
    }
    return 0;
}
