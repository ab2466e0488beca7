/*
 * Builds a station bench inside a real main window and gives tests short ways to read its widgets.
 * The calls depend on their order: SetUp prepares the scratch folder and the settings, writeImage
 * creates the image file, startWindow creates the window and sets `panel`, and setUpBench then
 * fills in timings, image and rows. The accessors go through `panel`, so they need a startWindow
 * that has succeeded. Rows count from 0, and cells are reached by StationPanel's column constants.
 */
#pragma once

#include "main_window.h"
#include "menu_control.h"
#include "my_qcombo_box.h"
#include "ota_24g_dlg.h"
#include "panel_window_fixture.h"
#include "serial_port_find.h"
#include "station_panel.h"

#include <QAction>
#include <QDoubleSpinBox>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

// The main window with the OTA panel and the station, View > Station chosen,
// and the station driven through its widgets as an operator does. Where the
// dongles are is the deriving test's: the ports it lists are the panel's.
class StationPanelFixture : public PanelWindowTest
{
public:
    // Public so that constants outside the class can be derived from it: an image of 4096 bytes
    // makes 4096 / 128 = 32 packets.
    static constexpr int PACKET_BYTES = 128;

protected:
    void SetUp() override
    {
        PanelWindowTest::SetUp();
        // The log folder is relative. The base SetUp has already made the scratch folder the
        // current one, so the logs land in dir/log and leave with it.
        gol().face_cfg.setConfig({{"ota_log_to_file", true}, {"ota_log_dir", "log"}});
    }

    // The image the bench loads: `bytes_count` bytes of a fixed pattern.
    void writeImage(int bytes_count)
    {
        // The path is kept because setUpBench hands it to the file chooser as its answer.
        image = dir.filePath(QStringLiteral("fw.bin"));
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray bytes(bytes_count, '\0');
        // The values run from 0 to 250; byte 36, for example, is 252 % 251 = 1. The pattern
        // repeats after 251 bytes, which is no multiple of the packet size, so neighbouring
        // packets differ.
        for (int i = 0; i < bytes_count; ++i)
            bytes[i] = static_cast<char>(i * 7 % 251);
        file.write(bytes);
    }

    // The main window with both panels on these ports; View > Station selects the station.
    void startWindow(const SerialPortFind::Enumerator &ports)
    {
        // The order of the factories fixes the panel indexes: OTA is 0, the station 1. The OTA
        // panel gets an empty port list, so the ports under test are offered to the station alone.
        makeWindow({[](MainWindow *owner) { return new Ota24gDlg(owner, [] { return QList<SerialPortInfoEntry>(); }); },
                    [ports](MainWindow *owner) { return new StationPanel(owner, ports); }});
        showWindow(wait_ms);
        panel = dynamic_cast<StationPanel *>(window->child_ctrl->panel(1));
        ASSERT_NE(panel, nullptr);
        QAction *station = viewAction(QStringLiteral("Ctrl+Alt+T"));
        ASSERT_NE(station, nullptr);
        station->trigger();
        ASSERT_EQ(window->child_ctrl->selectedIndex(), 1);
    }

    QAction *viewAction(const QString &keys) const
    {
        return menuAction(window->menuControl()->viewMenu(), QKeySequence(keys));
    }
    // Searches depth first by shortcut, which does not depend on the language of the menu texts.
    // Returns null when neither the menu nor its submenus have the shortcut.
    static QAction *menuAction(QMenu *menu, const QKeySequence &keys)
    {
        for (QAction *a : menu->actions()) {
            if (a->shortcut() == keys)
                return a;
            if (a->menu()) {
                if (QAction *inner = menuAction(a->menu(), keys))
                    return inner;
            }
        }
        return nullptr;
    }

    // Short pauses, the given scan window, the test's image and `slot_count` rows.
    void setUpBench(int slot_count, double scan_timeout_s)
    {
        widget<QSpinBox>("stTranSizeBox")->setValue(PACKET_BYTES);
        widget<QSpinBox>("stPackWaitBox")->setValue(16);
        widget<QSpinBox>("stPauseBox")->setValue(1);
        widget<QDoubleSpinBox>("stScanTimeoutBox")->setValue(scan_timeout_s);
        // The answer must be in place before the click, because the chooser returns it at once.
        fun->openAnswer = image;
        click(widget<QPushButton>("stLoadImageButton"));
        ASSERT_TRUE(widget<QLabel>("stImageInfoLabel")->text().contains(QLatin1String("SHA-256")));
        // The rows the panel already has are removed from the top, so the slots added below are
        // numbered from 0.
        while (panel->slotRows() > 0) {
            table()->selectRow(0);
            click(widget<QPushButton>("stRemoveSlotButton"));
        }
        for (int i = 0; i < slot_count; ++i)
            click(widget<QPushButton>("stAddSlotButton"));
        ASSERT_EQ(panel->slotRows(), slot_count);
    }

    template <class W>
    W *widget(const char *name) const
    {
        return childOf<W>(*panel, name);
    }
    QTableWidget *table() const { return widget<QTableWidget>("stSlotTable"); }
    QString state(int row) const { return table()->item(row, StationPanel::COL_STATE)->text(); }
    QString counts(int row) const { return table()->item(row, StationPanel::COL_COUNTS)->text(); }
    QString totals() const { return widget<QLabel>("stTotalsLabel")->text(); }
    MyQComboBox *portBox(int row) const
    {
        return qobject_cast<MyQComboBox *>(table()->cellWidget(row, StationPanel::COL_PORT));
    }
    QPushButton *runButton(int row) const
    {
        return qobject_cast<QPushButton *>(table()->cellWidget(row, StationPanel::COL_RUN));
    }
    QStringList portItems(int row) const
    {
        QStringList items;
        for (int i = 0; i < portBox(row)->count(); ++i)
            items << portBox(row)->itemText(i);
        return items;
    }

    bool waitRunEnded() const
    {
        // Events are processed while waiting, so the panel keeps working. The result is false if
        // the run is still going after wait_ms.
        return QTest::qWaitFor([this] { return !panel->isRunning(); }, wait_ms);
    }

    int wait_ms = 60000; // generous: the machine may be loaded
    QString image;
    // Null until startWindow; not to be used once the window has been reset.
    StationPanel *panel = nullptr;
};
