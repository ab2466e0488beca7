/*
 * Sets up the shared context and its folders before the window is built, since the window reads
 * them from its constructor on, then runs the event loop.
 */
#include "app_context.h"
#include "main_window.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Takes effect only before the application object exists.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Qt 6 always scales; Qt 5 must be asked to.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
#endif

    QApplication app(argc, argv);
    AppContext::first_init(&app);
    gol().folders = AppFolders::forProgram(QCoreApplication::applicationFilePath(), gol().version.config_file_name);

    MainWindow window;
    window.show();
    return app.exec();
}
