#pragma once

#include "mfunction.h"

#include <QLineEdit>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <mutex>
#include <variant>

class QLayout;

// The value a line edit holds: a text (mode 0), a number (modes 1-3) or a
// list of numbers (modes 4-6).
using LineEditValue = std::variant<QString, qint64, double, QList<qint64>, QList<double>>;

// The kit's one-line input: checks every edit in one of seven modes, keeps the
// last accepted value and reports new values to its owner.
class MyQLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    enum EditMode {
        TEXT_MODE = 0,
        DEC_MODE = 1,
        HEX_MODE = 2,
        FLOAT_MODE = 3,
        DECS_MODE = 4,
        HEXS_MODE = 5,
        FLOATS_MODE = 6,
    };
    static constexpr qint64 DEFAULT_MAXIMUM = 32767;
    static constexpr int DEFAULT_MAX_NUM = 32767;

    using ValueCallback = std::function<void(const LineEditValue &value)>;

    // The parameters of setEditMode. Numbers are QVariants so that the mode
    // can insist on whole numbers where it needs them.
    struct Params
    {
        Params(QVariant min = QVariant(), QVariant max = QVariant(),
               ValueCallback text_changed = nullptr, QVariant decimals_ = QVariant())
            : minimum(std::move(min)), maximum(std::move(max)),
              textChanged(std::move(text_changed)), decimals(std::move(decimals_))
        {
        }

        QVariant minimum;          // length or value
        QVariant maximum;
        ValueCallback textChanged; // each new value while typing
        QVariant decimals;         // modes 3 and 6: required, a whole number
        QVariant maxNum;           // modes 4-6: most values, taken when > 0
        QVariant minNum;           // modes 4-6: fewest values, 0 .. maxNum
        ValueCallback finished;    // the value when editing ends
    };

    explicit MyQLineEdit(QWidget *parent = nullptr, QLineEdit *edit = nullptr,
                         QLayout *layout = nullptr);

    MFunction mfun;

    bool setEditMode(int mode, const Params &param);

    // Any thread: store the value at once and show its text on the GUI thread.
    void setString(const QString &text);
    void setDecValue(qint64 value, int n = -1);
    void setHexValue(qint64 value, int n = -1);
    void setFloatValue(double value, int p_n = -1);
    void setDecValues(const QList<qint64> &values, int n = -1);
    void setHexValues(const QList<qint64> &values, int n = -1);
    void setFloatValues(const QList<double> &values, int p_n = -1);

    LineEditValue getValue() const;
    QString getFloatValueStr(double value, int p_n = -1) const;
    void setDatasDelimiter(const QString &text);
    bool setMaxNum(int mode, int max_num);

    // [1] within the limits, [0, limit] outside, [-1] when the mode does not apply.
    QList<qint64> checkIntValue(qint64 value) const;
    QList<double> checkFloatValue(const QVariant &value) const;
    QList<int> checkTextValue(const QString &text) const;

signals:
    void textUpdateRequested(const QString &text);

protected:
    void focusOutEvent(QFocusEvent *event) override;

private:
    void resetFields();
    void setTextView(const QString &text);
    void attachHandlers();
    void detachHandlers();
    void onTextChanged();
    void onEditingFinished();
    void takeValue(const LineEditValue &value, bool finishing);
    void callBack(const ValueCallback &callback, const LineEditValue &value);
    void storeAndShow(const LineEditValue &value, const QString &text);
    // `format` gets the delimiter and decimals fields, read under the lock.
    template <typename T, typename Format>
    void storeList(const QList<T> &values, const Format &format);
    QString storedListText() const;
    // Whether one more digit at `pos` would leave no value of the list out of range.
    template <typename Check>
    bool mayBecomeValid(const QString &text, int pos, const Check &check) const;

    int edit_mode = TEXT_MODE;
    qint64 min_int = 0;
    qint64 max_int = DEFAULT_MAXIMUM;
    double min_float = 0.0;
    double max_float = double(DEFAULT_MAXIMUM);
    int min_num = 0;
    int max_num = DEFAULT_MAX_NUM;
    int decimals = -1;
    QString delimiter = QStringLiteral(" ");
    ValueCallback text_changed_callback;
    ValueCallback finished_callback;

    mutable std::mutex value_lock;
    LineEditValue value = QString();

    bool setting_text = false;
    QMetaObject::Connection text_changed_connection;
    QMetaObject::Connection finished_connection;
};
