/*
 * Checks the text of a line edit against the limits of its mode, repairs it and hands the
 * resulting value to the owner's callbacks. setEditMode fixes the mode, limits and callbacks;
 * typing then runs through onTextChanged and the end of editing through onEditingFinished, and
 * both pass what they accept to takeValue. The setters go the other way: they store a value and
 * emit textUpdateRequested, which setTextView shows without a check. setTextView also connects the
 * typing handlers once a callback is set. The stored value is shared between threads under
 * value_lock.
 */
#include "my_qline_edit.h"

#include "caught_exception.h"
#include "variant_number.h"

#include <algorithm>
#include <limits>

namespace {

bool isListMode(int mode)
{
    return mode == MyQLineEdit::DECS_MODE || mode == MyQLineEdit::HEXS_MODE
           || mode == MyQLineEdit::FLOATS_MODE;
}

} // namespace

MyQLineEdit::MyQLineEdit(QWidget *parent, QLineEdit *edit, QLayout *layout) : QLineEdit(parent)
{
    MFunction::setControlInit(QLineEdit::staticMetaObject, edit, this, layout);
    connect(this, &MyQLineEdit::textUpdateRequested, this, &MyQLineEdit::setTextView);
    resetFields();
}

void MyQLineEdit::resetFields()
{
    edit_mode = TEXT_MODE;
    min_int = 0;
    max_int = DEFAULT_MAXIMUM;
    min_float = 0.0;
    max_float = double(DEFAULT_MAXIMUM);
    min_num = 0;
    max_num = DEFAULT_MAX_NUM;
    text_changed_callback = nullptr;
    finished_callback = nullptr;
    // The mutex is not recursive, so no caller may hold value_lock here. setEditMode therefore
    // takes its own lock long after this call has returned.
    std::unique_lock<std::mutex> lock(value_lock);
    value = QString();
    decimals = -1;
    delimiter = QStringLiteral(" ");
}

// The reset comes first, so a refused call does not keep the old setup: the field falls back to
// text mode with default limits and no callbacks.
bool MyQLineEdit::setEditMode(int mode, const Params &param)
{
    resetFields();
    const QVariant &p0 = param.minimum;
    const QVariant &p1 = param.maximum;
    const bool wholeLimits = isWholeNumberVariant(p0) && isWholeNumberVariant(p1);
    const bool numberLimits = isNumberVariant(p0) && isNumberVariant(p1);
    bool ok = false;
    LineEditValue initial = QString();
    int newDecimals = -1;
    ValueCallback finished;
    switch (mode) {
    case DEC_MODE:
    case HEX_MODE:
        // Equal limits pass here and in the whole-number lists, but the float and text modes
        // demand a minimum below the maximum: 5 to 5 is refused there. In text mode the limits are
        // lengths.
        ok = wholeLimits && p0.toLongLong() <= p1.toLongLong()
             && (mode == DEC_MODE || p0.toLongLong() >= 0);
        initial = p0.toLongLong();
        finished = param.finished;
        break;
    case FLOAT_MODE:
        ok = isWholeNumberVariant(param.decimals) && numberLimits && p0.toDouble() < p1.toDouble();
        initial = p0.toDouble();
        newDecimals = param.decimals.toInt();
        finished = param.finished;
        break;
    case DECS_MODE:
    case HEXS_MODE:
        ok = wholeLimits && p0.toLongLong() <= p1.toLongLong()
             && (mode == DECS_MODE || p0.toLongLong() >= 0);
        initial = QList<qint64>();
        finished = param.finished;
        break;
    case FLOATS_MODE:
        ok = isWholeNumberVariant(param.decimals) && numberLimits && p0.toDouble() < p1.toDouble();
        initial = QList<double>();
        newDecimals = param.decimals.toInt();
        finished = param.finished;
        break;
    default:
        ok = wholeLimits && p0.toLongLong() >= 0 && p1.toLongLong() > p0.toLongLong();
        finished = param.finished;
        break;
    }
    if (!ok)
        return false;
    // Unusable counts do not fail the call; the defaults stay instead. max_num is settled first
    // because min_num is compared with it: a maxNum of 4 with a minNum of 6 leaves min_num at 0.
    if (isListMode(mode)) {
        if (isWholeNumberVariant(param.maxNum) && param.maxNum.toLongLong() > 0)
            max_num = int(std::min<qint64>(param.maxNum.toLongLong(), std::numeric_limits<int>::max()));
        if (isWholeNumberVariant(param.minNum) && param.minNum.toLongLong() >= 0
            && param.minNum.toLongLong() <= max_num)
            min_num = param.minNum.toInt();
    }
    edit_mode = mode;
    min_int = p0.toLongLong();
    max_int = p1.toLongLong();
    min_float = p0.toDouble();
    max_float = p1.toDouble();
    text_changed_callback = param.textChanged;
    finished_callback = finished;
    std::unique_lock<std::mutex> lock(value_lock);
    value = initial;
    decimals = newDecimals;
    return true;
}

// The lock is released before the emit. In the widget's own thread setTextView runs inside it, and
// a slot on textChanged that calls getValue would otherwise wait for itself.
void MyQLineEdit::storeAndShow(const LineEditValue &newValue, const QString &text)
{
    {
        std::unique_lock<std::mutex> lock(value_lock);
        value = newValue;
    }
    emit textUpdateRequested(text);
}

void MyQLineEdit::setString(const QString &text)
{
    storeAndShow(text, text);
}

void MyQLineEdit::setDecValue(qint64 v, int n)
{
    storeAndShow(v, MFunction::getDecValueStr(v, n));
}

void MyQLineEdit::setHexValue(qint64 v, int n)
{
    storeAndShow(v, MFunction::getHexValueStr(v, n));
}

// getFloatValueStr takes value_lock itself. That works because the text is complete before
// storeAndShow locks.
void MyQLineEdit::setFloatValue(double v, int p_n)
{
    storeAndShow(v, getFloatValueStr(v, p_n));
}

// The text is built under the same lock that stores the list, so both go with one delimiter and
// one number of decimals. format must therefore not call anything that takes value_lock, which is
// why the decimals are passed to it.
template <typename T, typename Format>
void MyQLineEdit::storeList(const QList<T> &values, const Format &format)
{
    std::unique_lock<std::mutex> lock(value_lock);
    const QString text = format(delimiter, decimals);
    value = values;
    lock.unlock();
    emit textUpdateRequested(text);
}

void MyQLineEdit::setDecValues(const QList<qint64> &values, int n)
{
    storeList(values, [&](const QString &delim, int) {
        return MFunction::getDecValuesStr(values, n, delim);
    });
}

void MyQLineEdit::setHexValues(const QList<qint64> &values, int n)
{
    storeList(values, [&](const QString &delim, int) {
        return MFunction::getHexValuesStr(values, n, delim);
    });
}

void MyQLineEdit::setFloatValues(const QList<double> &values, int p_n)
{
    storeList(values, [&](const QString &delim, int fieldDecimals) {
        return MFunction::getFloatValuesStr(values, p_n == -1 ? fieldDecimals : p_n, delim);
    });
}

LineEditValue MyQLineEdit::getValue() const
{
    std::unique_lock<std::mutex> lock(value_lock);
    return value;
}

QString MyQLineEdit::getFloatValueStr(double v, int p_n) const
{
    std::unique_lock<std::mutex> lock(value_lock);
    return MFunction::getFloatStr(v, p_n == -1 ? decimals : p_n);
}

void MyQLineEdit::setDatasDelimiter(const QString &text)
{
    std::unique_lock<std::mutex> lock(value_lock);
    delimiter = text;
}

bool MyQLineEdit::setMaxNum(int mode, int maxNum)
{
    if (!isListMode(mode) || maxNum <= 0)
        return false;
    max_num = maxNum;
    return true;
}

// The first number is the verdict: -1 for a field of another kind, 0 for out of range and 1 for
// valid. After 0 comes the limit that was passed: with 0 to 100, a 150 gives {0, 100}.
QList<qint64> MyQLineEdit::checkIntValue(qint64 v) const
{
    if (edit_mode != DEC_MODE && edit_mode != HEX_MODE && edit_mode != DECS_MODE
        && edit_mode != HEXS_MODE)
        return {-1};
    if (v < min_int)
        return {0, min_int};
    if (v > max_int)
        return {0, max_int};
    return {1};
}

// A variant holding an integer gives {-1} even in a float field, because just Double and Float
// types are accepted.
QList<double> MyQLineEdit::checkFloatValue(const QVariant &v) const
{
    const bool isDouble = v.userType() == QMetaType::Double || v.userType() == QMetaType::Float;
    if ((edit_mode != FLOAT_MODE && edit_mode != FLOATS_MODE) || !isDouble)
        return {-1};
    const double d = v.toDouble();
    if (d < min_float)
        return {0, min_float};
    if (d > max_float)
        return {0, max_float};
    return {1};
}

QList<int> MyQLineEdit::checkTextValue(const QString &text) const
{
    if (edit_mode != TEXT_MODE)
        return {-1};
    if (text.size() < min_int)
        return {0, int(min_int)};
    if (text.size() > max_int)
        return {0, int(max_int)};
    return {1};
}

void MyQLineEdit::attachHandlers()
{
    if (!text_changed_connection)
        text_changed_connection =
            connect(this, &QLineEdit::textChanged, this, &MyQLineEdit::onTextChanged);
    if (!finished_connection)
        finished_connection =
            connect(this, &QLineEdit::editingFinished, this, &MyQLineEdit::onEditingFinished);
}

void MyQLineEdit::detachHandlers()
{
    disconnect(text_changed_connection);
    disconnect(finished_connection);
    text_changed_connection = {};
    finished_connection = {};
}

void MyQLineEdit::setTextView(const QString &text)
{
    // Setting its own text never runs a check.
    const bool attach = text_changed_callback || finished_callback;
    // The former state is put back rather than false, because a slot on textChanged may call a
    // setter and nest this method. The outer call must still count as setting when the inner one
    // returns.
    const bool wasSetting = setting_text;
    setting_text = true;
    setText(text);
    setting_text = wasSetting;
    if (attach)
        attachHandlers();
}

void MyQLineEdit::callBack(const ValueCallback &callback, const LineEditValue &v)
{
    if (!callback)
        return;
    try {
        callback(v);
    } catch (...) {
        // The owner's failure must not stop the checking.
        qWarning("Line edit handler failed: %s", qUtf8Printable(caughtExceptionText()));
    }
}

// With a finished callback the end of editing is reported even if the value is unchanged. Without
// one it goes to the text callback, and just when the value differs from the stored one. The lock
// is gone by then, so a callback may call getValue.
void MyQLineEdit::takeValue(const LineEditValue &newValue, bool finishing)
{
    bool changed = false;
    {
        std::unique_lock<std::mutex> lock(value_lock);
        changed = !(newValue == value);
        if (changed)
            value = newValue;
    }
    if (finishing && finished_callback)
        callBack(finished_callback, newValue);
    else if (changed)
        callBack(text_changed_callback, newValue);
}

// Tells whether one more digit at the cursor could rescue the text. With a range of 10 to 50, "1"
// can become 10 and stays, while "60" with the cursor at its end can just become 600 to 609.
template <typename Check>
bool MyQLineEdit::mayBecomeValid(const QString &text, int pos, const Check &check) const
{
    const QString digits = edit_mode == HEXS_MODE ? QStringLiteral("0123456789ABCDEF") : QStringLiteral("0123456789");
    for (const QChar digit : digits) {
        QString longer = text;
        longer.insert(pos, digit);
        // All valid (code 1) or too few yet (code 2); code 3 would only
        // mean that a surplus value hides the one out of range.
        const int code = check(longer, pos + 1).code;
        if (code == 1 || code == 2)
            return true;
    }
    return false;
}

void MyQLineEdit::onTextChanged()
{
    if (setting_text)
        return;
    const QString current = text();
    const int pos = cursorPosition();
    QString repaired;
    int cursor = 0;
    switch (edit_mode) {
    case DEC_MODE:
    case HEX_MODE: {
        const auto r = edit_mode == DEC_MODE ? MFunction::checkTypedDec(current, pos, min_int, max_int)
                                             : MFunction::checkAndGetEditHex(current, pos, min_int, max_int);
        // A decimal still below the minimum comes with code 2 and is not stored while typing. The
        // owner hears of it when editing ends, after the clamp.
        if (r.code == 1 || r.code == 3)
            takeValue(r.value, false);
        repaired = r.text;
        cursor = r.cursor;
        break;
    }
    case FLOAT_MODE: {
        const auto r =
            MFunction::checkAndGetEditFloat(current, pos, min_float, max_float, decimals);
        if (r.code == 1 || r.code == 3)
            takeValue(r.value, false);
        repaired = r.text;
        cursor = r.cursor;
        break;
    }
    case DECS_MODE:
    case HEXS_MODE: {
        const auto check = [this](const QString &t, int p) {
            return edit_mode == DECS_MODE
                       ? MFunction::checkAndGetEditDecs(t, p, min_int, max_int, delimiter, min_num, max_num)
                       : MFunction::checkAndGetEditHexs(t, p, min_int, max_int, delimiter, min_num, max_num);
        };
        QString typed = current;
        int at = pos;
        auto r = check(typed, at);
        // A value out of range that no further digit can bring into range
        // goes like a character past the maximum: the text shows only what
        // the field holds, apart from a value still being typed.
        while (r.code == 0 && !typed.isEmpty() && !mayBecomeValid(typed, at, check)) {
            MFunction::deletionStep(typed, at);
            r = check(typed, at);
        }
        // Code 2 means too few values so far. The list stored earlier stays in force until enough
        // have been typed.
        if (r.code != 2)
            takeValue(r.values, false);
        repaired = r.text;
        cursor = r.cursor;
        break;
    }
    case FLOATS_MODE: {
        const auto r = MFunction::checkAndGetEditFloats(current, pos, min_float, max_float,
                                                        delimiter, min_num, max_num, decimals);
        if (r.code != 2)
            takeValue(r.values, false);
        repaired = r.text;
        cursor = r.cursor;
        break;
    }
    default: {
        const auto r = MFunction::checkAndGetEditStr(current, pos, int(min_int), int(max_int));
        if (r.code == 1)
            takeValue(r.text, false);
        repaired = r.text;
        cursor = r.cursor;
        break;
    }
    }
    if (repaired != current)
        setTextView(repaired);
    // Set after setTextView, because setText moves the cursor to the end. The clamp goes by the
    // text now in the field, which a callback may have replaced through a setter.
    setCursorPosition(std::clamp(cursor, 0, int(text().size())));
}

QString MyQLineEdit::storedListText() const
{
    std::unique_lock<std::mutex> lock(value_lock);
    if (const auto *floats = std::get_if<QList<double>>(&value))
        return MFunction::getFloatValuesStr(*floats, decimals, delimiter);
    const auto *ints = std::get_if<QList<qint64>>(&value);
    if (!ints)
        return QString();
    return edit_mode == HEXS_MODE
               ? MFunction::getHexValuesStr(*ints, MFunction::hexDigitBudget(max_int), delimiter)
               : MFunction::getDecValuesStr(*ints, -1, delimiter);
}

// Qt's own signal and focusOutEvent both lead here, so one loss of focus can run it twice. The
// finished callback must accept the same value again.
void MyQLineEdit::onEditingFinished()
{
    const QString current = text();
    const int end = int(current.size());
    switch (edit_mode) {
    case DEC_MODE:
    case HEX_MODE: {
        const auto r = edit_mode == DEC_MODE
                           ? MFunction::checkAndGetEditDec(current, end, min_int, max_int)
                           : MFunction::checkAndGetEditHex(current, end, min_int, max_int);
        if (r.code == 1) {
            takeValue(r.value, true);
        } else {
            // setEditMode has ensured min_int <= max_int, which std::clamp requires; with 0 to
            // 100, a 250 becomes 100. The text is written after the callback has run, so it
            // replaces any text the callback set in this thread.
            const qint64 v = std::clamp(r.value, min_int, max_int);
            takeValue(v, true);
            setTextView(edit_mode == DEC_MODE ? MFunction::getDecValueStr(v)
                                              : MFunction::getHexValueStr(v));
        }
        break;
    }
    case FLOAT_MODE: {
        const auto r = MFunction::checkAndGetEditFloat(current, end, min_float, max_float, decimals);
        if (r.code == 1) {
            takeValue(r.value, true);
        } else {
            const double v = std::clamp(r.value, min_float, max_float);
            takeValue(v, true);
            setTextView(MFunction::getFloatStr(v));
        }
        break;
    }
    case DECS_MODE:
    case HEXS_MODE:
    case FLOATS_MODE: {
        int code = 0;
        if (edit_mode == FLOATS_MODE) {
            const auto r = MFunction::checkAndGetEditFloats(current, end, min_float, max_float,
                                                            delimiter, min_num, max_num, decimals);
            code = r.code;
            if (code != 2)
                takeValue(r.values, true);
        } else {
            const auto r = edit_mode == DECS_MODE
                               ? MFunction::checkAndGetEditDecs(current, end, min_int, max_int,
                                                                delimiter, min_num, max_num)
                               : MFunction::checkAndGetEditHexs(current, end, min_int, max_int,
                                                                delimiter, min_num, max_num);
            code = r.code;
            if (code != 2)
                takeValue(r.values, true);
        }
        // Must follow takeValue, so that the text shows the list just stored. With code 2 nothing
        // was taken and the earlier list returns: if two values are required and 1 and 2 are
        // stored, a lone "5" gives way to those two.
        if (code != 1)
            setTextView(storedListText());
        break;
    }
    default: {
        const auto r = MFunction::checkAndGetEditStr(current, end, int(min_int), int(max_int));
        if (r.code == 1) {
            takeValue(r.text, true);
            break;
        }
        QString t = r.text;
        // A copy, so that storedText stays valid without holding value_lock, which takeValue needs
        // further down.
        const LineEditValue stored = getValue();
        const QString *storedText = std::get_if<QString>(&stored);
        // With a minimum of 4, "abcdef" stored and "xy" left, mid(2, 2) gives "cd" and the field
        // ends as "xycd". Text that is long enough but still refused is replaced by the stored
        // text.
        if (t.size() < min_int) {
            // Complete a short text from the one stored, up to the minimum length.
            if (storedText)
                t += storedText->mid(t.size(), int(min_int) - t.size());
        } else if (storedText) {
            t = *storedText;
        }
        takeValue(t, true);
        setTextView(t);
        break;
    }
    }
}

// The extra call settles the text even when no handler is connected or Qt sends no editingFinished
// for this loss of focus.
void MyQLineEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    onEditingFinished();
}
