/*
 * Builds the form for the records settings and lets OK through only when the typed values make an
 * acceptable connection line. The constructor copies the given settings into widgets; from then on
 * the widgets hold the state, and settings() reads them into a new struct on each call. OK leads
 * to accept(), which asks that struct for its line and either shows the refusal in the red label
 * or closes the dialog. Nothing here saves the values; a caller fetches them through settings().
 */
#include "records_settings_dlg.h"

#include "app_context.h"
#include "settings_schema.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSysInfo>
#include <QVBoxLayout>

namespace {

QString str(const char *key)
{
    return gol().language.getStr(QString::fromLatin1(key));
}

// libpq's modes; verify-full is the line's setting.
const QStringList SSL_MODES{QStringLiteral("verify-full"), QStringLiteral("verify-ca"), QStringLiteral("require"),
                            QStringLiteral("prefer"), QStringLiteral("disable")};

// Hands the widget back with its own type, so that creating, naming and storing it in a typed
// member fit in one statement.
template <class W>
W *named(W *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

RecordsSettingsDlg::RecordsSettingsDlg(const RecordsSettings &s, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(str("rec_settings_title"));
    stationEdit = named(new QLineEdit(s.station, this), "stationEdit");
    // The host name is only a hint in an empty field; settings() still returns an empty station
    // then.
    stationEdit->setPlaceholderText(QSysInfo::machineHostName());
    operatorEdit = named(new QLineEdit(s.operator_name, this), "operatorEdit");
    hostEdit = named(new QLineEdit(s.host, this), "hostEdit");
    hostEdit->setPlaceholderText(str("rec_host_hint"));
    portSpin = named(new QSpinBox(this), "portSpin");
    // The range has to come before the value: a spin box starts with 0 to 99 and clamps to it, so
    // 5432 would turn into 99.
    portSpin->setRange(SettingsSchema::MIN_TCP_PORT, SettingsSchema::MAX_TCP_PORT);
    portSpin->setValue(s.port);
    dbnameEdit = named(new QLineEdit(s.dbname, this), "dbnameEdit");
    userEdit = named(new QLineEdit(s.user, this), "userEdit");
    sslmodeCombo = named(new QComboBox(this), "sslmodeCombo");
    sslmodeCombo->addItems(SSL_MODES);
    // A mode not in the list gives -1 and selects the first entry, verify-full, so pressing OK
    // then replaces the unknown mode with that one.
    const int mode = SSL_MODES.indexOf(s.sslmode);
    sslmodeCombo->setCurrentIndex(mode >= 0 ? mode : 0);
    rootCertEdit = named(new QLineEdit(s.sslrootcert, this), "rootCertEdit");
    auto *browse = named(new QPushButton(str("rec_browse"), this), "browseButton");
    connect(browse, &QPushButton::clicked, this, [this] {
        // Cancelling the file dialog returns an empty path, and the field keeps its text.
        const QString path = QFileDialog::getOpenFileName(this, str("rec_sslrootcert"), rootCertEdit->text());
        if (!path.isEmpty())
            rootCertEdit->setText(QDir::toNativeSeparators(path));
    });

    auto *who = new QFormLayout;
    who->addRow(str("rec_station"), stationEdit);
    who->addRow(str("rec_operator"), operatorEdit);

    auto *certRow = new QHBoxLayout;
    certRow->addWidget(rootCertEdit, 1);
    certRow->addWidget(browse);
    auto *lineBox = new QGroupBox(str("rec_line"), this);
    auto *line = new QFormLayout(lineBox);
    line->addRow(str("rec_host"), hostEdit);
    line->addRow(str("rec_port"), portSpin);
    line->addRow(str("rec_dbname"), dbnameEdit);
    line->addRow(str("rec_user"), userEdit);
    line->addRow(str("rec_sslmode"), sslmodeCombo);
    line->addRow(str("rec_sslrootcert"), certRow);
    auto *note = new QLabel(str("rec_password_note"), lineBox);
    note->setWordWrap(true);
    line->addRow(note);

    errorLabel = named(new QLabel(this), "errorLabel");
    errorLabel->setWordWrap(true);
    errorLabel->setStyleSheet(QStringLiteral("color: #c00000"));
    // Stays hidden until accept() has a refusal to show, and takes no room in the layout until
    // then.
    errorLabel->hide();

    auto *buttons = new QDialogButtonBox(this);
    // The roles, not the captions, decide whether a click emits accepted or rejected, so the
    // captions can be translated freely.
    buttons->addButton(str("ok"), QDialogButtonBox::AcceptRole)->setObjectName(QStringLiteral("okButton"));
    buttons->addButton(str("cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &RecordsSettingsDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &RecordsSettingsDlg::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(who);
    layout->addWidget(lineBox);
    layout->addWidget(errorLabel);
    layout->addWidget(buttons);
}

// Text fields are trimmed, so one holding only spaces counts as empty.
RecordsSettings RecordsSettingsDlg::settings() const
{
    RecordsSettings s;
    s.station = stationEdit->text().trimmed();
    s.operator_name = operatorEdit->text().trimmed();
    s.host = hostEdit->text().trimmed();
    s.port = portSpin->value();
    s.dbname = dbnameEdit->text().trimmed();
    s.user = userEdit->text().trimmed();
    s.sslmode = sslmodeCombo->currentText();
    s.sslrootcert = rootCertEdit->text().trimmed();
    return s;
}

void RecordsSettingsDlg::accept()
{
    // The line is a variant whose QString alternative carries the reason for a refusal. It is kept
    // in a local because `why` points into it.
    const auto line = settings().line();
    if (const auto *why = std::get_if<QString>(&line)) {
        errorLabel->setText(str("rec_line_refused").arg(*why));
        errorLabel->show();
        return;
    }
    QDialog::accept();
}
