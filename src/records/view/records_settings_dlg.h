#pragma once

#include "records_settings.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

// File > Records settings…: the station name, the operator and the line
// database's connection values. A password has no field: libpq reads it
// from its password file or service file. OK is taken only for values the
// line's connection accepts.
class RecordsSettingsDlg : public QDialog
{
    Q_OBJECT

public:
    RecordsSettingsDlg(const RecordsSettings &settings, QWidget *parent = nullptr);

    // The values as they stand in the fields.
    RecordsSettings settings() const;

    void accept() override;

private:
    QLineEdit *stationEdit;
    QLineEdit *operatorEdit;
    QLineEdit *hostEdit;
    QSpinBox *portSpin;
    QLineEdit *dbnameEdit;
    QLineEdit *userEdit;
    QComboBox *sslmodeCombo;
    QLineEdit *rootCertEdit;
    QLabel *errorLabel;
};
