#pragma once

#include "face_panel.h"
#include "serial_port_find.h"
#include "station_file.h"
#include "station_types.h"

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class LogTextEdit;
class MyQComboBox;
class MyQLineEdit;
class OtaPortWatch;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTableWidget;
class Station;

// View > Station: the production bench in the main window. The settings
// every slot shares at the top, one row per slot (its dongle's port and RF
// settings, its state large and coloured, the device IDs and its units),
// run control and the totals, and the selected slot's own log. The slots
// run on Station's workers; the panel only shows their events.
class StationPanel : public QWidget, public FacePanel
{
    Q_OBJECT

public:
    // Table columns.
    enum Column { COL_SLOT, COL_PORT, COL_POWER, COL_FREQ, COL_ADDR, COL_STATE, COL_DEVICES, COL_COUNTS, COL_RUN, COLUMNS };
    static constexpr int STATE_POINT_SIZE = 16; // the state reads from across the bench
    static constexpr int ROW_HEIGHT = 44;       // pixels
    static constexpr int TOTALS_REFRESH_MS = 1000;
    static constexpr const char *LOG_NAME_HEAD = "station_slot";

    // `enumerator`: the ports offered; empty: the system's and running simulators'.
    explicit StationPanel(QWidget *parent = nullptr, SerialPortFind::Enumerator enumerator = {});
    ~StationPanel() override;

    // ---- FacePanel ----
    void initFaceConfig() override;
    bool loadFaceInfo() override;
    void initFaceView(bool first) override;
    void reflashView() override;
    QString getConfigName() const override;
    QString getConfigHead() const override;
    void exitBeforeDo() override;
    bool exitAllowed() override;

    // The station as set up now.
    StationSetup setup() const;
    int slotRows() const { return int(rows.size()); }
    bool isRunning() const;
    OtaPortWatch *portWatch() const { return port_watch; }
    // The run under way or the last one; null before the first.
    Station *station() const { return run.get(); }

private:
    struct Row;

    void buildView();
    void retranslate();
    void showSetup();
    void addRow(const StationSlotConfig &config, const QString &serial_number = QString());
    void removeSelectedRow();
    void addEveryDongleOfIdentity();
    void fillPortList(Row &row);
    void refreshPorts();
    void choosePort(Row &row, int index);
    void storeSetup();
    void readSharedInputs();
    void loadImageClicked();
    void showImageInfo();
    void checkImageOnDisk();

    void startAll();
    void stopAll();
    void runClicked(Row &row);
    // A new run of the rows as set up; false (and told) when it cannot start.
    bool prepareRun();
    void onEvent(const StationEvent &e);
    void onFinished();
    bool anyUpgrading() const;
    bool askStopUpgrade();
    void setEditable();
    void showRow(Row &row);
    void showTotals();
    QString logDir() const;
    int rowIndex(const Row &row) const;

    // The setup the settings store holds, read on the loading worker.
    mutable std::mutex setup_mutex;
    StationSetup stored;
    QString stored_error;
    bool stored_fresh = false;

    OtaPortWatch *port_watch;
    std::vector<std::unique_ptr<Row>> rows;
    std::unique_ptr<Station> run;
    QTimer totals_timer;
    bool showing = false; // widgets reflect `shown_setup`; edits are stored
    StationSetup shown_setup;
    QString image_loaded_path;
    qint64 image_loaded_mtime = 0;
    qint64 image_loaded_size = -1;
    QString last_image_dir;

    // ---- widgets ----
    QGroupBox *image_box = nullptr;
    QPushButton *load_image_button = nullptr;
    QLineEdit *image_path_edit = nullptr;
    QLabel *image_info_label = nullptr;
    QLabel *image_changed_label = nullptr;
    QGroupBox *transfer_box = nullptr;
    QLabel *sector_label = nullptr;
    QComboBox *sector_box = nullptr;
    QLabel *tran_size_label = nullptr;
    QSpinBox *tran_size_box = nullptr;
    QLabel *pack_wait_label = nullptr;
    QSpinBox *pack_wait_box = nullptr;
    QLabel *pause_label = nullptr;
    QSpinBox *pause_box = nullptr;
    QLabel *scan_mode_label = nullptr;
    QComboBox *scan_mode_box = nullptr;
    QLabel *scan_timeout_label = nullptr;
    QDoubleSpinBox *scan_timeout_box = nullptr;
    QCheckBox *continuous_box = nullptr;
    QLabel *units_label = nullptr;
    QSpinBox *units_box = nullptr;
    QLabel *device_label = nullptr;
    QSpinBox *device_box = nullptr; // its minimum means any device
    QCheckBox *refuse_several_box = nullptr;
    QGroupBox *slots_box = nullptr;
    QTableWidget *table = nullptr;
    QPushButton *add_button = nullptr;
    QPushButton *remove_button = nullptr;
    QPushButton *identity_button = nullptr;
    QPushButton *start_all_button = nullptr;
    QPushButton *stop_all_button = nullptr;
    QLabel *totals_label = nullptr;
    QGroupBox *log_box = nullptr;
    QStackedWidget *logs = nullptr;
};
