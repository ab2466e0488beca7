#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QLineEdit;
class QWidget;

// The inputs' tooltips (each field's range and unit) and the notice when the
// widget kit's live check changed what the operator typed: attached to each
// field, editable combo boxes included, it sees the text the operator's key
// would have made and compares it with what the field shows.
class OtaInputNotices : public QObject
{
    Q_OBJECT

public:
    // How long a notice covers the status text.
    static constexpr int NOTICE_MS = 5000;

    enum class Tip {
        Range, // "label: range min ~ max unit"
        Text   // "label: text"
    };

    // `notify` shows a notice for `ms` milliseconds.
    using Notify = std::function<void(const QString &text, int ms)>;
    explicit OtaInputNotices(Notify notify, QObject *parent = nullptr);

    // `edit`: where the operator types into `field`, if anywhere; `tip` gives
    // the range ("min ~ max unit") or the text, in the current language.
    void add(QWidget *field, QLineEdit *edit, const char *label_key, Tip kind, std::function<QString()> tip);
    // Sets every field's tooltip in the current language.
    void resetTips();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Field
    {
        QWidget *widget = nullptr;
        QLineEdit *edit = nullptr;
        const char *label_key = "";
        Tip kind = Tip::Range;
        std::function<QString()> tip;
        QString typed; // the operator's last own text, until it is judged
    };
    void check(Field &field, bool finishing);

    Notify notify;
    std::vector<Field> fields;
};
