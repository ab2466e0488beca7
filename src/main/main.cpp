#include "app_context.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);

    QApplication app(argc, argv);
    AppContext::first_init(&app);

    gol().face_cfg.loadFromFile(gol().version.config_file_name);
    return gol().init() ? 0 : 1;
}
