#pragma once

#include "child_face_control.h"
#include "main_dialog_services.h"
#include "panel_factories.h"

#include <QMainWindow>
#include <QMetaType>
#include <QMutex>
#include <QPointer>
#include <QRect>

#include <memory>
#include <optional>
#include <vector>

class QMessageBox;

class FacePanel;
class LoadWaitDlg;
class MenuControl;
class QLabel;
class QStackedWidget;
struct SendReport;
class VersionUpdateControl;

namespace Ui {
class MainWindow;
}

Q_DECLARE_METATYPE(MessageCall)

// The program's only top-level window: centres itself, runs the start-up load
// behind the loading dialog, hosts the panels and offers the thread-safe
// message box, status, refresh and menu services. Closing it writes the
// settings file.
class MainWindow : public QMainWindow, public MainDialogServices
{
    Q_OBJECT

public:
    // The longest the line database's connection is waited for.
    static constexpr int kLineConnectTimeoutS = 5;

    explicit MainWindow(std::vector<PanelFactory> factories = panel_factories(),
                        QWidget *parent = nullptr);
    ~MainWindow() override;

    void setMessageBoxView(const QString &title, const QString &text, int mode = 0, int icon = 0,
                           const QString &meg = {}, const MessageCall &call = {},
                           QWidget *parent = nullptr) override;
    void setStatusView(const QString &text) override;
    void setStatusNoticeView(const QString &text, int ms) override;
    void setStatusFieldView(const QString &text) override;
    void setUpdatedView() override;
    void setMenuRefalshView() override;
    bool askYesNo(const QString &title, const QString &text, int icon = 0, QWidget *parent = nullptr) override;
    void withdrawQuestion() override;

    // For the panel host: creates a panel as the next page of the panel area.
    FacePanel *addChildFace(const PanelFactory &make);
    void setSelectChildFace(int index);
    // Help > check update: the update controller's check dialog in the current language.
    void checkVersion();

    // The first placement: 60 % of the screen, centred.
    static QRect firstGeometry(const QRect &screen);
    static QRect centredOn(const QRect &screen, const QSize &size);

    MenuControl *menuControl() const { return menu_ctrl_.get(); }
    QLabel *statusLabel() const { return status_label_; }
    QLabel *statusField() const { return status_field_; }
    // How many records wait for the line database; hidden without one.
    QLabel *recordsField() const { return records_field_; }
    // This PC's records file: the user's data folder's unless set before
    // the window is shown.
    void setRecordsFile(const QString &path) { records_file_ = path; }
    QString recordsFile() const;
    // Takes the records settings of the store: the line database of the
    // moment, or none. Never waits for the line.
    void applyRecordsSettings();
    QStackedWidget *panelArea() const { return panel_area_; }
    LoadWaitDlg *loadWaitDlg() const { return load_wait_.get(); }
    // The least time the loading dialogs (start-up, File > Open) stay up:
    // LoadWaitDlg's default. Set the start-up one before the window is shown.
    void setLoadingWaitSeconds(double seconds) { loading_wait_s_ = seconds; }
    double loadingWaitSeconds() const { return loading_wait_s_; }
    VersionUpdateControl *updateControl() const { return update_ctrl_.get(); }

    std::unique_ptr<ChildFaceControl> child_ctrl;

signals:
    void updated_view(QPrivateSignal);
    void updated_status_view(const QString &text, QPrivateSignal);
    void status_notice_view(const QString &text, int ms, QPrivateSignal);
    void status_field_view(const QString &text, QPrivateSignal);
    void message_box_view(const QString &title, const QString &text, int mode, int icon,
                          const QString &meg, const MessageCall &call,
                          const QPointer<QWidget> &parent, QPrivateSignal);
    void child_face_selected(int index, QPrivateSignal);
    void updated_menu_view(QPrivateSignal);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void centre();
    void startLoad();
    // After the start-up load: the records of this PC and the line's sender.
    void startRecords();
    void onLineReported(const SendReport &report);
    void resetRecordsField();
    void onStartLoaded(bool ok);
    void showMessageBox(const QString &title, const QString &text, int mode, int icon,
                        const QString &meg, const MessageCall &call,
                        const QPointer<QWidget> &parent);
    void updateView();
    // Shows a message box and waits; true when its confirming button was pressed.
    // `shown` points to the box while it is up.
    bool execMessageBox(const QString &title, const QString &text, int mode, int icon, const QString &meg,
                        QWidget *parent, QPointer<QMessageBox> *shown = nullptr);

    std::unique_ptr<Ui::MainWindow> ui_;
    QLabel *status_label_ = nullptr;
    QLabel *status_field_ = nullptr;
    QLabel *records_field_ = nullptr;
    QString records_file_;
    std::optional<int> records_pending_; // the sender's last count
    QStackedWidget *panel_area_ = nullptr;
    std::unique_ptr<MenuControl> menu_ctrl_;
    std::unique_ptr<VersionUpdateControl> update_ctrl_;
    std::unique_ptr<LoadWaitDlg> load_wait_;
    bool shown_once_ = false;
    double loading_wait_s_;

    // Centring runs twice: at construction and at the first resize.
    int centre_runs_ = 2;
    QSize first_size_;

    QMutex status_mutex_;
    QString last_status_;
    QPointer<QMessageBox> question_; // the one askYesNo shows
};
