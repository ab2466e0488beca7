/*
 * Builds the main window and carries it from start-up to closing. The first show event starts the
 * loading dialog, whose result either closes the window again or opens the records, the panels,
 * the menus and the update check. The services meant for other threads hand their work over by
 * signal, and the connections made in the constructor run it on the window's own thread, where
 * widgets may be touched. Settings, language and records live in the shared context behind gol(),
 * and the apply and refresh methods read them afresh on each run. Closing asks the panels first,
 * then writes the settings file.
 */
#include "main_window.h"

#include "app_context.h"
#include "caught_exception.h"
#include "face_panel.h"
#include "load_wait_dlg.h"
#include "menu_control.h"
#include "record_keeper.h"
#include "record_paths.h"
#include "records_settings.h"
#include "ui_main_window.h"
#include "version_update_control.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>

namespace {

constexpr int kStatusFontPointSize = 10;
// Share of the screen's width and height the window first takes, as 3/5.
constexpr int kScreenShareNumerator = 3;
constexpr int kScreenShareDenominator = 5;

enum MessageIcon { IconNone = 0, IconInformation = 1, IconWarning = 2, IconCritical = 3, IconQuestion = 4 };

// A number without a case, IconNone included, gives a box without an icon.
QMessageBox::Icon messageIcon(int icon)
{
    switch (icon) {
    case IconInformation:
        return QMessageBox::Information;
    case IconWarning:
        return QMessageBox::Warning;
    case IconCritical:
        return QMessageBox::Critical;
    case IconQuestion:
        return QMessageBox::Question;
    default:
        return QMessageBox::NoIcon;
    }
}

QRect screenUnderCursor()
{
    // With neither a current screen nor a primary one the result is an empty rectangle, from which
    // firstGeometry makes a size of 0 by 0.
    if (const auto rect = Function::getCurrentScreenRect())
        return *rect;
    const QScreen *primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry() : QRect();
}

} // namespace

MainWindow::MainWindow(std::vector<PanelFactory> factories, QWidget *parent)
    : QMainWindow(parent)
    , ui_(std::make_unique<Ui::MainWindow>())
    , loading_wait_s_(LoadWaitDlg::kDefaultWaitSeconds)
{
    // A signal that crosses threads has its arguments copied into an event queue, which needs
    // these types to be registered.
    qRegisterMetaType<MessageCall>();
    qRegisterMetaType<QPointer<QWidget>>();
    ui_->setupUi(this);

    setWindowTitle(gol().version.tool_name);
    setWindowIcon(gol().res.getIcon(QStringLiteral("logo")));
    centre();

    // The handlers look up their widgets when they run, not when they are connected. That allows
    // connecting them here, but a signal whose handler uses a label, the menu control or the panel
    // area must wait until those are created below.
    connect(this, &MainWindow::updated_view, this, &MainWindow::updateView);
    connect(this, &MainWindow::updated_status_view, this, [this](const QString &text) {
        status_label_->setText(text);
    });
    connect(this, &MainWindow::message_box_view, this, &MainWindow::showMessageBox);
    connect(this, &MainWindow::child_face_selected, this,
            [this](int index) { panel_area_->setCurrentIndex(index); });
    connect(this, &MainWindow::updated_menu_view, this, [this] { menu_ctrl_->reflashView(); });

    // The menu bar stays empty for now: onStartLoaded fills it once the load has succeeded.
    menu_ctrl_ = std::make_unique<MenuControl>(ui_->menubar, this);

    status_label_ = new QLabel(this);
    status_label_->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    status_label_->setFont(QFont(QStringLiteral("Times New Roman"), kStatusFontPointSize));
    ui_->statusbar->addWidget(status_label_);
    status_field_ = new QLabel(this);
    status_field_->setFont(QFont(QStringLiteral("Times New Roman"), kStatusFontPointSize));
    status_field_->hide();
    ui_->statusbar->addPermanentWidget(status_field_);
    records_field_ = new QLabel(this);
    records_field_->setObjectName(QStringLiteral("recordsField"));
    records_field_->setFont(QFont(QStringLiteral("Times New Roman"), kStatusFontPointSize));
    records_field_->hide();
    ui_->statusbar->addPermanentWidget(records_field_);
    // A time of 0 ms keeps the notice up until it is cleared or replaced.
    connect(this, &MainWindow::status_notice_view, this, [this](const QString &text, int ms) {
        ui_->statusbar->showMessage(text, ms);
    });
    // The status text makes way for a notice and comes back after it; the
    // status bar alone would let a text set meanwhile show through.
    connect(ui_->statusbar, &QStatusBar::messageChanged, this,
            [this](const QString &notice) { status_label_->setVisible(notice.isEmpty()); });
    connect(this, &MainWindow::status_field_view, this, [this](const QString &text) {
        status_field_->setText(text);
        status_field_->setVisible(!text.isEmpty());
    });

    panel_area_ = new QStackedWidget(this);
    ui_->centralLayout->insertWidget(0, panel_area_);
    panel_area_->hide();

    // Needs the panel area in place, because addChildFace puts each new panel there as a page.
    child_ctrl = std::make_unique<ChildFaceControl>(this, std::move(factories));
    child_ctrl->initChildFace();
}

// The shared context may be gone before the window is, so it is used only after exists() has been
// asked. The main_dlg entry is cleared only if it still names this window.
MainWindow::~MainWindow()
{
    // The loading worker uses the panel host and the update workers this
    // window: both end before the rest goes.
    load_wait_.reset();
    update_ctrl_.reset();
    if (AppContext::exists() && gol().main_dlg == this)
        gol().main_dlg = nullptr;
    // The records were this window's: the last writes end with it.
    if (AppContext::exists())
        gol().records.reset();
}

QRect MainWindow::firstGeometry(const QRect &screen)
{
    // Multiplied before dividing, as 3 / 5 in whole numbers would be 0. A 1920 x 1080 screen at
    // (0, 0) gives 1152 x 648, which centredOn places at (384, 216).
    const QSize size(screen.width() * kScreenShareNumerator / kScreenShareDenominator,
                     screen.height() * kScreenShareNumerator / kScreenShareDenominator);
    return centredOn(screen, size);
}

QRect MainWindow::centredOn(const QRect &screen, const QSize &size)
{
    return {screen.left() + (screen.width() - size.width()) / 2,
            screen.top() + (screen.height() - size.height()) / 2, size.width(), size.height()};
}

// Does its work twice at most. The constructor's call finds centre_runs_ at 2 and sets size and
// place; the next call, normally from the first resize event, finds 1 and corrects the place only
// if the size has changed. From then on the counter is 0, so later resizing by the user never
// moves the window.
void MainWindow::centre()
{
    if (centre_runs_ == 0)
        return;
    // Counted down first: moving the window may resize it and come back here.
    const int run = centre_runs_--;
    const QRect screen = screenUnderCursor();
    if (run == 2) {
        const QRect geometry = firstGeometry(screen);
        setGeometry(geometry);
        first_size_ = geometry.size();
    } else if (size() != first_size_) {
        // The platform changed the size on showing: keep it, centre it again.
        setGeometry(centredOn(screen, size()));
    }
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    centre();
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Show events come again whenever a hidden window reappears, but the load may start only once.
    if (shown_once_)
        return;
    shown_once_ = true;
    gol().main_dlg = this;
    startLoad();
}

void MainWindow::startLoad()
{
    LoadWaitDlg::Options options;
    options.txt = QStringLiteral("Loading");
    options.wait = loading_wait_s_;
    // The result of reading the settings is dropped, so only the panels decide whether start-up
    // succeeded. Their load comes second and finds the file's values already in the store.
    options.fun = [this] {
        // A missing or broken settings file leaves the defaults.
        gol().face_cfg.loadFromFile(gol().folders.settingsFile());
        return child_ctrl->loadFaceInfo();
    };
    options.call = [this](bool ok) { onStartLoaded(ok); };
    load_wait_ = std::make_unique<LoadWaitDlg>(this);
    // A dialog is used once: it goes once it has closed.
    LoadWaitDlg *dialog = load_wait_.get();
    // The dialog is still emitting finished here, so deleting it at once would destroy it under
    // its own signal. Ownership is released and Qt deletes it when control is back in the event
    // loop.
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        if (load_wait_.get() == dialog)
            load_wait_.release()->deleteLater();
    });
    load_wait_->show(options);
}

void MainWindow::onStartLoaded(bool ok)
{
    // On this path the records, the menus and update_ctrl_ are never created, which is why other
    // methods test for them. The box is answered before close() runs.
    if (!ok) {
        setMessageBoxView(QStringLiteral("Loading"), QStringLiteral("Error"), MB_OK,
                          IconCritical, QStringLiteral("Load init datas error!"));
        close();
        return;
    }
    // The records come first, so they are in the shared context by the time the panels are
    // initialised.
    startRecords();
    panel_area_->show();
    child_ctrl->setInit();
    child_ctrl->reflashView();
    menu_ctrl_->initView();
    const Version &version = gol().version;
    update_ctrl_ = std::make_unique<VersionUpdateControl>(
        this, gol().language.getMode(), version.name, version.version, version.update_http_url);
    update_ctrl_->startCheckVersion();
    // Has an effect only if no resize event has used up the second run yet.
    centre();
}

QString MainWindow::recordsFile() const
{
    return records_file_.isEmpty() ? RecordPaths::defaultFile(QCoreApplication::applicationFilePath())
                                   : records_file_;
}

void MainWindow::startRecords()
{
    auto keeper = std::make_shared<RecordKeeper>(recordsFile(), std::nullopt);
    // Connected before open(), so that nothing reported while opening is lost.
    connect(keeper.get(), &RecordKeeper::lineReported, this, &MainWindow::onLineReported);
    // The last count belonged to the former line, so it is dropped until the new one reports.
    connect(keeper.get(), &RecordKeeper::lineChanged, this, [this] {
        records_pending_.reset();
        resetRecordsField();
    });
    // Stored before opening, because resetRecordsField finds the keeper through the shared
    // context. The keeper starts without a line; applyRecordsSettings gives it one if the settings
    // name one.
    gol().records = keeper;
    keeper->open();
    applyRecordsSettings();
}

void MainWindow::applyRecordsSettings()
{
    const std::shared_ptr<RecordKeeper> keeper = gol().records;
    if (!keeper)
        return;
    // Holds one of three things: a text saying why the values are refused, no line at all, or the
    // options of a line. The first two both leave wanted empty, and only the first is logged.
    const auto line = RecordsSettings::fromStore(gol().face_cfg).line();
    // Values the dialog would refuse (a hand-edited file): no line, the file still records.
    std::optional<PgConnectionOptions> wanted =
        std::holds_alternative<QString>(line) ? std::nullopt : std::get<std::optional<PgConnectionOptions>>(line);
    // Replacing the sender waits for its try under way: kept short.
    if (wanted)
        wanted->capConnectTimeout(kLineConnectTimeoutS);
    if (std::holds_alternative<QString>(line))
        qWarning("Records: %s", qUtf8Printable(std::get<QString>(line)));
    const std::optional<PgConnectionOptions> current = keeper->line();
    // Equal means that both are empty or that both hold the same values. The values are compared
    // after the timeout was capped, as the line now held was capped before it was set. An
    // unchanged line keeps its sender, which spares the wait for a try under way.
    const bool same = wanted.has_value() == current.has_value() && (!wanted || wanted->values() == current->values());
    if (!same)
        keeper->setLine(wanted);
}

void MainWindow::onLineReported(const SendReport &report)
{
    // A report without a count leaves the last known one standing. The tooltip is replaced each
    // time, so an empty error removes the old one.
    if (report.pending)
        records_pending_ = report.pending;
    records_field_->setToolTip(report.error);
    resetRecordsField();
}

void MainWindow::resetRecordsField()
{
    // Shows the field only while there is a line, with "…" in place of the number until a first
    // count has come in. It also runs on a language change, since the text is translated here.
    const std::shared_ptr<RecordKeeper> keeper = AppContext::exists() ? gol().records : nullptr;
    const bool line = keeper && keeper->hasLine();
    records_field_->setVisible(line);
    if (!line)
        return;
    records_field_->setText(gol().language.getStr(QStringLiteral("rec_pending"))
                                .arg(records_pending_ ? QString::number(*records_pending_) : QStringLiteral("…")));
}

// Called on the window's thread, this returns after the box was answered; from another thread it
// returns at once and the box follows later. The parent travels as a QPointer because it may be
// destroyed in between, in which case the window itself becomes the parent.
void MainWindow::setMessageBoxView(const QString &title, const QString &text, int mode, int icon,
                                   const QString &meg, const MessageCall &call, QWidget *parent)
{
    emit message_box_view(title, text, mode, icon, meg, call, QPointer<QWidget>(parent),
                          QPrivateSignal());
}

void MainWindow::showMessageBox(const QString &title, const QString &text, int mode, int icon,
                                const QString &meg, const MessageCall &call,
                                const QPointer<QWidget> &parent)
{
    const bool result = execMessageBox(title, text, mode, icon, meg, parent.data());
    // The handler runs for either answer and must look at its first argument, which is true only
    // for the confirming button.
    if (call.fn) {
        try {
            call.fn(result, call.args);
        } catch (...) {
            // The caller's answer handling must not take the window down.
            qWarning("Message box answer handler failed: %s", qUtf8Printable(caughtExceptionText()));
        }
    }
}

// Opens the box directly instead of by signal, because the caller waits for the answer. It may
// therefore be called only on the thread of the widgets.
bool MainWindow::askYesNo(const QString &title, const QString &text, int icon, QWidget *parent)
{
    return execMessageBox(title, text, MB_YES_NO, icon, QString(), parent, &question_);
}

// Rejecting the box ends its exec() without the confirming button, so the waiting askYesNo returns
// false. With no question up, nothing happens.
void MainWindow::withdrawQuestion()
{
    if (question_)
        question_->reject();
}

bool MainWindow::execMessageBox(const QString &title, const QString &text, int mode, int icon,
                                const QString &meg, QWidget *parent, QPointer<QMessageBox> *shown)
{
    const bool chinese = gol().language.getMode() == 0;
    // The box lives on the stack, so the pointer left in shown turns null by itself on return.
    QMessageBox box(parent ? parent : this);
    box.setWindowTitle(title);
    box.setText(text);
    box.setIcon(messageIcon(icon));
    if (!meg.isEmpty())
        box.setInformativeText(meg);

    QPushButton *confirm = nullptr;
    if (mode == MB_OK_CANCEL) {
        confirm = box.addButton(chinese ? QStringLiteral("确定") : QStringLiteral("OK"),
                                QMessageBox::AcceptRole);
        box.addButton(chinese ? QStringLiteral("取消") : QStringLiteral("Cancel"),
                      QMessageBox::RejectRole);
    } else if (mode == MB_YES_NO) {
        confirm = box.addButton(chinese ? QStringLiteral("是") : QStringLiteral("Yes"),
                                QMessageBox::YesRole);
        box.addButton(chinese ? QStringLiteral("否") : QStringLiteral("No"), QMessageBox::NoRole);
    } else {
        // A mode other than the two above ends here and gets a single OK button. Qt then treats
        // Escape as that button, so such a box also counts as confirmed when dismissed by key.
        confirm = box.addButton(chinese ? QStringLiteral("确定") : QStringLiteral("OK"),
                                QMessageBox::AcceptRole);
    }
    if (shown)
        *shown = &box;
    // Runs an event loop of its own, so timers, queued signals and withdrawQuestion still get
    // through while the box is up.
    box.exec();
    return box.clickedButton() == confirm;
}

void MainWindow::setStatusView(const QString &text)
{
    {
        // Callers on several threads share last_status_. Repeating the same text ends here and
        // costs no signal.
        QMutexLocker lock(&status_mutex_);
        if (text == last_status_)
            return;
        last_status_ = text;
    }
    // Emitted after the lock is released: on the window's thread the handler runs inside this call
    // and must not do so with the mutex held.
    emit updated_status_view(text, QPrivateSignal());
}

void MainWindow::setStatusNoticeView(const QString &text, int ms)
{
    emit status_notice_view(text, ms, QPrivateSignal());
}

void MainWindow::setStatusFieldView(const QString &text)
{
    emit status_field_view(text, QPrivateSignal());
}

void MainWindow::setUpdatedView()
{
    emit updated_view(QPrivateSignal());
}

void MainWindow::updateView()
{
    try {
        // The menus are built anew rather than relabelled. If one step throws, the steps after it
        // are skipped.
        menu_ctrl_->reflashView();
        child_ctrl->reflashView();
        resetRecordsField();
    } catch (...) {
        // A refresh that fails leaves the old texts.
        qWarning("Refreshing the window's texts failed: %s", qUtf8Printable(caughtExceptionText()));
    }
}

void MainWindow::setMenuRefalshView()
{
    emit updated_menu_view(QPrivateSignal());
}

// Returns null when the factory is empty, makes nothing or makes a widget that is no FacePanel;
// such a widget is deleted here because nobody else owns it.
FacePanel *MainWindow::addChildFace(const PanelFactory &make)
{
    QWidget *widget = make ? make(this) : nullptr;
    auto *panel = dynamic_cast<FacePanel *>(widget);
    if (!panel) {
        delete widget;
        return nullptr;
    }
    // Pages are appended, so a panel's index is its place in the order of creation, counted from
    // 0. The panel area now owns the widget.
    panel_area_->addWidget(widget);
    return panel;
}

void MainWindow::setSelectChildFace(int index)
{
    emit child_face_selected(index, QPrivateSignal());
}

void MainWindow::checkVersion()
{
    // Before a successful start-up there is no controller to ask.
    if (!update_ctrl_)
        return;
    // The language may have changed since the controller was created, so it is passed on before
    // each check.
    update_ctrl_->_setParam(gol().language.getMode());
    update_ctrl_->startCheckView();
}

// The order matters: a panel's refusal must come before anything is written, and the folder must
// exist before the file is saved. The panels' last work is done only once closing is certain.
void MainWindow::closeEvent(QCloseEvent *event)
{
    // A panel may keep the program open (an upgrade the operator keeps running).
    if (!child_ctrl->exitAllowed()) {
        event->ignore();
        return;
    }
    gol().folders.makeSettingsFolder();
    const QString settings = gol().folders.settingsFile();
    // The program still closes; the operator learns that the last changes are lost.
    if (!gol().face_cfg.saveToFile(settings)) {
        execMessageBox(gol().language.getStr(QStringLiteral("save")),
                       gol().language.getStr(QStringLiteral("cfg_save_fail")), MB_OK, IconCritical,
                       QDir::toNativeSeparators(QFileInfo(settings).absoluteFilePath()), this);
    }
    child_ctrl->exitBeforeDo();
    event->accept();
}
