// Runs the program's main window against the simulated dongle with a
// generated firmware image and saves a picture of the window at each step
// the user guide shows: right after start (ota_panel), connected
// (ota_connected), after a multi-device scan (ota_scan) and after a
// successful upgrade (ota_upgrade), each named <step>_<zh|en>.png.
//
// usage: vestrel-screenshot zh|en <folder> [WIDTHxHEIGHT]
//
// The size defaults to the one the user guide lays out; a system whose
// widgets need more room (Windows under Wine) gives a larger one, so the
// log keeps room for the upgrade's lines.

#include "app_context.h"
#include "load_wait_dlg.h"
#include "main_window.h"
#include "my_qcombo_box.h"
#include "ota_24g_dlg.h"
#include "ota_device_control.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <functional>

namespace {

constexpr int STEP_TIMEOUT_MS = 20000;
constexpr int IMAGE_SIZE = 20 * 1024; // bytes
const char *const IMAGE_NAME = "firmware.bin";
const QSize WINDOW_SIZE(1000, 650); // pixels, the size the user guide lays out

bool waitFor(const std::function<bool()> &done, int timeout_ms = STEP_TIMEOUT_MS)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

bool writeImage(const QString &path)
{
    QByteArray bytes(IMAGE_SIZE, Qt::Uninitialized);
    for (int i = 0; i < IMAGE_SIZE; ++i)
        bytes[i] = static_cast<char>(i * 31 + 7);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool shoot(QWidget &window, const QString &folder, const char *step, const QString &lang)
{
    // Let the last log lines and the status bar paint.
    waitFor([] { return false; }, 300);
    const QString picture = QDir(folder).filePath(QStringLiteral("%1_%2.png").arg(QLatin1String(step), lang));
    if (!window.grab().save(picture, "PNG"))
        return false;
    std::printf("%s\n", qPrintable(picture));
    return true;
}

int fail(const char *step)
{
    std::fprintf(stderr, "vestrel-screenshot: %s\n", step);
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3 || args.size() > 4 || (args[1] != QLatin1String("zh") && args[1] != QLatin1String("en"))) {
        std::fprintf(stderr, "usage: vestrel-screenshot zh|en <folder> [WIDTHxHEIGHT]\n");
        return 2;
    }
    QSize window_size = WINDOW_SIZE;
    if (args.size() == 4) {
        const QStringList parts = args[3].split(QLatin1Char('x'));
        bool width_ok = false;
        bool height_ok = false;
        if (parts.size() == 2)
            window_size = QSize(parts[0].toInt(&width_ok), parts[1].toInt(&height_ok));
        if (!width_ok || !height_ok || window_size.isEmpty()) {
            std::fprintf(stderr, "vestrel-screenshot: the size is WIDTHxHEIGHT in pixels\n");
            return 2;
        }
    }
    const QString lang = args[1];
    const int language = lang == QLatin1String("en") ? 1 : 0;
    const QString folder = QFileInfo(args[2]).absoluteFilePath();

    // A working folder of its own, as if the program had been unpacked there.
    QTemporaryDir scratch;
    const QString work = scratch.filePath(QStringLiteral("Vestrel 2.4G OTA"));
    if (!scratch.isValid() || !QDir().mkpath(work) || !QDir::setCurrent(work))
        return fail("no working folder");
    if (!writeImage(QString::fromLatin1(IMAGE_NAME)))
        return fail("cannot write the firmware image");

    // The photographs need no update server: its check stays on this machine.
    AppContext::first_init(&app, Version(QStringLiteral("127.0.0.1")));
    gol().res.setRoot(QStringLiteral(VESTREL_SOURCE_ROOT));
    gol().face_cfg.setConfig({{"language", language},
                              {"ota_dev_name", "SIM #Simulated OTA dongle"},
                              {"ota_pg_file", IMAGE_NAME},
                              {"ota_scan_timeout", 0.5},
                              {"ota_sector_wait", 5}});

    MainWindow window;
    window.show();
    // The loading dialog goes once it has closed.
    const QPointer<LoadWaitDlg> loading(window.loadWaitDlg());
    if (loading.isNull() || !waitFor([loading] { return loading.isNull(); }))
        return fail("the start-up load did not end");
    window.resize(window_size);
    auto *panel = dynamic_cast<Ota24gDlg *>(window.child_ctrl->panel(0));
    if (!panel)
        return fail("no OTA panel");

    const auto idle = [panel] {
        return !panel->session().isBusy() && !panel->scanState() && !panel->updateState() &&
               panel->findChild<QGroupBox *>(QStringLiteral("rfCfgSettingCBox"))->isEnabled();
    };
    if (!shoot(window, folder, "ota_panel", lang))
        return fail("cannot save a picture");

    panel->findChild<QPushButton *>(QStringLiteral("openDevButton"))->click();
    if (!panel->openState() || !waitFor(idle))
        return fail("cannot open the simulated dongle");
    if (!shoot(window, folder, "ota_connected", lang))
        return fail("cannot save a picture");

    // The simulated dongle's first scan answer is the device that takes the
    // image, so the single-device upgrade (all five stages) comes first.
    panel->findChild<QPushButton *>(QStringLiteral("startScanButton"))->click();
    if (!waitFor(idle) || !panel->session().hasScannedDevice())
        return fail("the scan found no device");
    panel->findChild<QPushButton *>(QStringLiteral("updateButton"))->click();
    if (!waitFor(idle))
        return fail("the upgrade did not end");
    const QString success = gol().language.getStr(QStringLiteral("success"));
    if (!panel->findChild<QLabel *>(QStringLiteral("resultLabel"))->text().contains(success))
        return fail("the upgrade failed");
    if (!shoot(window, folder, "ota_upgrade", lang))
        return fail("cannot save a picture");

    panel->findChild<MyQComboBox *>(QStringLiteral("scanModeCBox"))->setCurrentIndex(1);
    panel->findChild<QPushButton *>(QStringLiteral("startScanButton"))->click();
    if (!waitFor(idle) || !panel->session().hasScannedDevice())
        return fail("the scan found no device");
    if (!shoot(window, folder, "ota_scan", lang))
        return fail("cannot save a picture");
    window.close();
    return 0;
}
