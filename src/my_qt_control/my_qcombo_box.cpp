/*
 * Runs a combo box either as a list of entries to pick from, with optional search, or as an editor
 * whose typed text is checked against limits. setMode clears the previous setup and builds one of
 * the two. The public text and list setters emit signals, and setEditView and setListView do the
 * work in the box's own thread. Typed text runs through onSearchText, which repairs it in value
 * mode and then narrows the completer's entries. Values from typing, picking an entry or finishing
 * the edit meet in takeValue, which stores and reports them.
 */
#include "my_qcombo_box.h"

#include "caught_exception.h"
#include "variant_number.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSortFilterProxyModel>

#include <algorithm>

MyQComboBox::MyQComboBox(QWidget *parent, QComboBox *cbx, QLayout *layout)
    : QComboBox(parent), font_metrics(QFont())
{
    MFunction::setControlInit(QComboBox::staticMetaObject, cbx, this, layout);
    font_metrics = QFontMetrics(font());
    // The default connection type calls the slot directly from the box's own thread and queues the
    // call from another one. This connection lasts as long as the box, because disconnectAll
    // leaves it alone.
    connect(this, &MyQComboBox::listUpdateRequested, this, &MyQComboBox::setListView);
    resetFields();
}

MyQComboBox::~MyQComboBox()
{
    // Done while the members still exist: a signal sent while the base class is destroyed would
    // otherwise reach handlers that use fields already gone.
    disconnectAll();
}

// setMode calls this before setEditable, because taking the completer off needs the line edit that
// setEditable(false) deletes. The completer is deleted before filter_model, from which it reads
// its rows.
void MyQComboBox::resetFields()
{
    index_callback = nullptr;
    value_mode_on = false;
    value_mode = -1;
    minimum = qint64(0);
    maximum = qint64(0);
    stored_value = qint64(0);
    decimals = -1;
    value_callback = nullptr;
    if (completer) {
        if (lineEdit())
            lineEdit()->setCompleter(nullptr);
        delete completer;
        completer = nullptr;
    }
    delete filter_model;
    filter_model = nullptr;
    filter_visible_count = FILTER_VISIBLE_COUNT;
}

void MyQComboBox::disconnectAll()
{
    detachIndexHandler();
    detachEditHandlers();
    for (const auto &c : std::as_const(dropped_down_connections))
        disconnect(c);
    dropped_down_connections.clear();
    disconnect(edit_update_connection);
    edit_update_connection = {};
}

// The reset and the change of editability come before the parameters are looked at, so a false
// return does not mean that the old setup survived. ListParams(nullptr, nullptr, true) has neither
// callback and leaves a plain list without search.
bool MyQComboBox::setMode(bool mode, const ListParams &param)
{
    resetFields();
    disconnectAll();
    value_mode_on = mode;
    setEditable(mode);
    if (mode || (!param.droppedDown && !param.indexChanged))
        return false;
    if (param.droppedDown)
        setDroppedDown(param.droppedDown);
    setIndexChanged(param.indexChanged);
    if (param.searchable) {
        setEditable(true);
        setupSearch();
    }
    return true;
}

bool MyQComboBox::setMode(bool mode, const ValueParams &param)
{
    resetFields();
    disconnectAll();
    value_mode_on = mode;
    setEditable(mode);
    if (!mode)
        return false;
    const bool ok =
        setEditMode(param.mode, param.minimum, param.maximum, param.callback, param.decimals);
    if (ok)
        setupSearch();
    return ok;
}

// Touches no field until the limits pass, so a refused call leaves the previous limits and
// callback in force. In TEXT_MODE the limits are text lengths, hence no negative minimum there.
// Equal limits are allowed.
bool MyQComboBox::setEditMode(int mode, const QVariant &min_value, const QVariant &max_value,
                              ValueCallback edit_callback, int fpn)
{
    bool ok = false;
    if (mode == HEX_MODE || mode == TEXT_MODE)
        ok = isWholeNumberVariant(min_value) && isWholeNumberVariant(max_value) && min_value.toLongLong() >= 0
             && min_value.toLongLong() <= max_value.toLongLong();
    else if (mode == FLOAT_MODE)
        ok = isNumberVariant(min_value) && isNumberVariant(max_value)
             && min_value.toDouble() <= max_value.toDouble();
    else
        ok = isWholeNumberVariant(min_value) && isWholeNumberVariant(max_value)
             && min_value.toLongLong() <= max_value.toLongLong();
    if (!ok)
        return false;
    value_mode = mode;
    minimum = min_value;
    maximum = max_value;
    value_callback = std::move(edit_callback);
    decimals = fpn;
    // The stored type has to match what the checks deliver, because ComboValue objects of
    // different types compare unequal. In TEXT_MODE a number stands here until the first text is
    // taken, so that text counts as new.
    if (mode == FLOAT_MODE)
        stored_value = min_value.toDouble();
    else
        stored_value = min_value.toLongLong();
    if (!edit_update_connection)
        edit_update_connection =
            connect(this, &MyQComboBox::editUpdateRequested, this, &MyQComboBox::setEditView);
    detachIndexHandler();
    attachIndexHandler();
    return true;
}

// With event true each call adds one more handler, and they run in the order they were added. With
// event false all of them are removed, and the result tells whether there were any.
bool MyQComboBox::setDroppedDown(DroppedDownCallback call_back, bool event)
{
    if (!event) {
        if (dropped_down_connections.isEmpty())
            return false;
        for (const auto &c : std::as_const(dropped_down_connections))
            disconnect(c);
        dropped_down_connections.clear();
        return true;
    }
    if (!call_back)
        return false;
    dropped_down_connections << connect(this, &MyQComboBox::droppedDownRequested, this,
                                        [call_back] {
                                            try {
                                                call_back();
                                            } catch (...) {
                                                // the list opens anyway
                                                qWarning("Combo box drop-down handler failed: %s",
                                                         qUtf8Printable(caughtExceptionText()));
                                            }
                                        });
    return true;
}

void MyQComboBox::setIndexChanged(IndexCallback func)
{
    detachIndexHandler();
    if (func)
        index_callback = std::move(func);
    attachIndexHandler();
}

void MyQComboBox::setupSearch()
{
    setFocusPolicy(Qt::StrongFocus);
    filter_model = new QSortFilterProxyModel(this);
    filter_model->setFilterCaseSensitivity(Qt::CaseInsensitive);
    filter_model->setSourceModel(model());
    completer = new QCompleter(filter_model, this);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    // The filter has already chosen the rows that contain the text, so the completer must show
    // them as they are. Among COM1, COM12 and USB1, typing om1 leaves COM1 and COM12 in the popup;
    // a completer matching prefixes itself would drop both.
    completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    setCompleter(completer);
    lineEdit()->setFont(font());
    if (!search_connection)
        search_connection =
            connect(lineEdit(), &QLineEdit::textChanged, this, &MyQComboBox::onSearchText);
    filter_visible_count = FILTER_VISIBLE_COUNT;
}

// The owner's index_callback takes precedence; without it an editable box uses onIndexValue, and a
// plain list gets no handler.
void MyQComboBox::attachIndexHandler()
{
    if (index_connection)
        return;
    if (index_callback) {
        index_connection = connect(this, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                                   [this](int index) {
                                       try {
                                           index_callback(index);
                                       } catch (...) {
                                           // the owner's failure leaves the box as it is
                                           qWarning("Combo box index handler failed: %s",
                                                    qUtf8Printable(caughtExceptionText()));
                                       }
                                   });
    } else if (isEditable()) {
        // One pick of a new entry can bring both signals. The second finds the value already
        // stored, and takeValue drops it as a repeat.
        index_connection = connect(this, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                                   &MyQComboBox::onIndexValue);
        // Picking the entry that is already selected changes no index, yet the
        // box shows the entry's text again: "Customize" must be emptied then
        // too, or the first digit typed after it is lost.
        activated_connection = connect(this, QOverload<int>::of(&QComboBox::activated), this,
                                       &MyQComboBox::onIndexValue);
    }
}

void MyQComboBox::detachIndexHandler()
{
    disconnect(index_connection);
    disconnect(activated_connection);
    index_connection = {};
    activated_connection = {};
}

void MyQComboBox::attachEditHandlers()
{
    QLineEdit *edit = lineEdit();
    if (!edit)
        return;
    if (!search_connection)
        search_connection = connect(edit, &QLineEdit::textChanged, this, &MyQComboBox::onSearchText);
    if (!finished_connection)
        finished_connection =
            connect(edit, &QLineEdit::editingFinished, this, &MyQComboBox::onEditingFinished);
}

void MyQComboBox::detachEditHandlers()
{
    disconnect(search_connection);
    disconnect(finished_connection);
    search_connection = {};
    finished_connection = {};
}

void MyQComboBox::resetView(const QStringList &items, int idx)
{
    emit listUpdateRequested(items, idx);
}

// The receiver, setEditView, is connected by a successful setEditMode and removed by
// disconnectAll, so in list mode this signal changes nothing in the box.
void MyQComboBox::setEditStrValue(const QString &text, int idx)
{
    emit editUpdateRequested(text, idx);
}

void MyQComboBox::setEditDecValue(qint64 value, int n, int idx)
{
    emit editUpdateRequested(MFunction::getDecValueStr(value, n), idx);
}

void MyQComboBox::setEditHexValue(qint64 value, int n, int idx)
{
    emit editUpdateRequested(MFunction::getHexValueStr(value, n), idx);
}

// The decimals are settled in the caller's thread at the time of the call, so a queued update
// keeps them even if setEditMode runs before the text is shown.
void MyQComboBox::setEditFloatValue(double value, int p_n, int idx)
{
    emit editUpdateRequested(MFunction::getFloatStr(value, p_n == -1 ? decimals.load() : p_n), idx);
}

// An empty list with an idx of 0 or more keeps the entries and just selects: ({}, 2) moves to the
// third entry, while ({}, -1) empties the box. stored_value is not touched.
void MyQComboBox::setListView(const QStringList &items, int idx)
{
    const bool editable = isEditable();
    if (editable)
        detachEditHandlers();
    // clear, addItems and setCurrentIndex can each change the current index, so one refill would
    // otherwise call the owner several times.
    detachIndexHandler();
    if (!items.isEmpty() || idx == -1)
        clear();
    if (!items.isEmpty())
        addItems(items);
    if (idx >= 0)
        setCurrentIndex(idx);
    attachIndexHandler();
    if (editable)
        attachEditHandlers();
}

// The checks also call this directly to write repaired text. Without the detach, setText would
// emit textChanged and enter onSearchText again from inside itself. An idx outside the entries is
// ignored.
void MyQComboBox::setEditView(const QString &text, int idx)
{
    detachEditHandlers();
    if (QLineEdit *edit = lineEdit())
        edit->setText(text);
    if (idx >= 0 && idx < count())
        setCurrentIndex(idx);
    attachEditHandlers();
}

std::optional<ComboValue> MyQComboBox::getCurrentValue(int fmt) const
{
    const QString text = currentText();
    switch (fmt) {
    case HEX_MODE:
        if (const auto v = MFunction::readHexValue(text))
            return ComboValue(*v);
        return std::nullopt;
    case FLOAT_MODE:
        if (const auto v = MFunction::readFloatValue(text))
            return ComboValue(*v);
        return std::nullopt;
    case TEXT_MODE:
        return ComboValue(text);
    default:
        if (const auto v = MFunction::readDecValue(text))
            return ComboValue(*v);
        return std::nullopt;
    }
}

void MyQComboBox::onIndexValue()
{
    // An entry that is no value of the mode ("Customize") clears the text for typing.
    if (const auto v = getCurrentValue(value_mode))
        takeValue(*v, TAKE_TYPING);
    else
        setEditView(QString(), -1);
}

// Repeats are dropped while typing, but a finished or entered value is reported even if unchanged:
// a 12 taken with TAKE_TYPING comes again with TAKE_FINISHED when the box is left. The value stays
// stored if the callback throws.
void MyQComboBox::takeValue(const ComboValue &value, int take_mode)
{
    if (value == stored_value && take_mode == TAKE_TYPING)
        return;
    stored_value = value;
    if (!value_callback)
        return;
    try {
        value_callback(value, take_mode);
    } catch (...) {
        // the owner's failure leaves the box as it is
        qWarning("Combo box value handler failed: %s", qUtf8Printable(caughtExceptionText()));
    }
}

// In value mode the text is checked first, read again because the check may have rewritten it, and
// kept even if no entry contains it. In list mode it is cut until an entry does.
void MyQComboBox::onSearchText(const QString &typed)
{
    QLineEdit *edit = lineEdit();
    if (!edit)
        return;
    QString text = typed;
    if (value_mode_on) {
        checkTypedValue(text);
        text = edit->text();
    }
    int cursor = edit->cursorPosition();
    while (!text.isEmpty()) {
        const int rows = filterWith(text);
        if (value_mode_on || rows > 0)
            break;
        // Text that no entry contains is cut back.
        MFunction::deletionStep(text, cursor);
        setEditView(text, -1);
        edit->setCursorPosition(cursor);
    }
}

int MyQComboBox::filterWith(const QString &text)
{
    if (!filter_model)
        return 0;
    filter_model->setFilterFixedString(text);
    if (text.isEmpty())
        return 0;
    const int rows = filter_model->rowCount();
    if (rows == 0)
        return 0;
    widenFor(filteredTexts(), filter_visible_count);
    return rows;
}

void MyQComboBox::checkTypedValue(const QString &text)
{
    // Selecting an entry also changes the text and leads here. Without this return an entry such
    // as "Customize" would be repaired as if it were a mistyped number.
    if (findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0)
        return; // taken when the entry is picked or editing ends
    QLineEdit *edit = lineEdit();
    const int pos = edit->cursorPosition();
    QString repaired;
    int cursor = 0;
    switch (value_mode) {
    case HEX_MODE: {
        const auto r = MFunction::checkAndGetEditHex(text, pos, minimum.toLongLong(),
                                                     maximum.toLongLong());
        if (r.code == 1 || r.code == 3)
            takeValue(r.value, TAKE_TYPING);
        repaired = r.text;
        cursor = r.cursor;
        break;
    }
    case FLOAT_MODE: {
        const auto r = MFunction::checkAndGetEditFloat(text, pos, minimum.toDouble(),
                                                       maximum.toDouble(), decimals);
        if (r.code == 1 || r.code == 3)
            takeValue(r.value, TAKE_TYPING);
        repaired = r.text;
        cursor = r.cursor;
        break;
    }
    case TEXT_MODE: {
        const auto r = MFunction::checkAndGetEditStr(text, pos, minimum.toInt(), maximum.toInt());
        if (r.code == 1)
            takeValue(r.text, TAKE_TYPING);
        repaired = r.text;
        cursor = r.cursor;
        break;
    }
    default: {
        // With limits 10 and 100, a 5 on the way to 50 reaches the callback, so the owner must
        // expect such numbers with TAKE_TYPING. When editing finishes, std::clamp turns a 5 into
        // 10.
        const auto r = MFunction::checkTypedDec(text, pos, minimum.toLongLong(), maximum.toLongLong());
        // A number still below the minimum is reported too.
        if (r.code == 1 || r.code == 2)
            takeValue(r.value, TAKE_TYPING);
        repaired = r.text;
        cursor = r.cursor;
        break;
    }
    }
    // Text that needed no repair is not written again, because setText wipes the undo history. The
    // cursor is set last since setText moves it to the end.
    if (repaired != text)
        setEditView(repaired, -1);
    edit->setCursorPosition(cursor);
}

// Valid text is taken as it is; in value mode anything else is replaced by a usable value and
// shown. The signal, focusOutEvent and Enter all lead here, so the callback must accept the same
// finished value more than once.
void MyQComboBox::onEditingFinished()
{
    QLineEdit *edit = lineEdit();
    if (!edit || !isEditable())
        return;
    const QString text = edit->text();
    const int end = int(text.size());
    if (value_mode == TEXT_MODE) {
        const auto r = MFunction::checkAndGetEditStr(text, end, minimum.toInt(), maximum.toInt());
        if (r.code == 1) {
            takeValue(r.text, TAKE_FINISHED);
            return;
        }
        QString s = r.text;
        // Before any text was taken the stored value is still a number: the
        // repaired text then stands as it is.
        if (const auto *stored = std::get_if<QString>(&stored_value)) {
            // The missing tail comes from the stored text: with a minimum of 5, "hello" stored and
            // "ab" left, mid(2, 3) gives "llo" and the result is "abllo". Text long enough but
            // still refused gives way to the stored one.
            if (s.size() < minimum.toInt())
                s += stored->mid(s.size(), minimum.toInt() - s.size());
            else
                s = *stored;
        }
        takeValue(s, TAKE_FINISHED);
        setEditView(s, -1);
        return;
    }
    if (value_mode >= 0) {
        if (value_mode == FLOAT_MODE) {
            const auto r = MFunction::checkAndGetEditFloat(text, end, minimum.toDouble(),
                                                           maximum.toDouble(), decimals);
            if (r.code == 1) {
                takeValue(r.value, TAKE_FINISHED);
                return;
            }
            const double v = std::clamp(r.value, minimum.toDouble(), maximum.toDouble());
            takeValue(v, TAKE_FINISHED);
            setEditView(MFunction::getFloatStr(v), -1);
            return;
        }
        const qint64 lo = minimum.toLongLong();
        const qint64 hi = maximum.toLongLong();
        const auto r = value_mode == HEX_MODE ? MFunction::checkAndGetEditHex(text, end, lo, hi)
                                              : MFunction::checkAndGetEditDec(text, end, lo, hi);
        if (r.code == 1) {
            takeValue(r.value, TAKE_FINISHED);
            return;
        }
        const qint64 v = std::clamp(r.value, lo, hi);
        takeValue(v, TAKE_FINISHED);
        setEditView(value_mode == HEX_MODE ? MFunction::getHexValueStr(v)
                                           : MFunction::getDecValueStr(v),
                    -1);
        return;
    }
    // In list mode the text has to end as an entry: an exact match with another entry selects that
    // one. With no current entry the typed text stays.
    const int current = currentIndex();
    if (current >= 0 && itemText(current) != text) {
        const int exact = findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (exact >= 0 && exact != current)
            setCurrentIndex(exact);
        else
            setEditView(itemText(current), -1); // the current entry again: its text comes back
    }
}

// Three passes, strictest first, and the lowest index wins within a pass. For the entries xCOM1,
// com12 and COM1, the text COM1 gives 2, com1 gives 1 and om1 gives 0. Unless an entry is itself
// empty, an empty text gives the first one.
int MyQComboBox::bestMatch(const QString &text) const
{
    const QStringList texts = entryTexts();
    for (int i = 0; i < texts.size(); ++i) {
        if (texts[i] == text)
            return i;
    }
    for (int i = 0; i < texts.size(); ++i) {
        if (texts[i].startsWith(text, Qt::CaseInsensitive))
            return i;
    }
    for (int i = 0; i < texts.size(); ++i) {
        if (texts[i].contains(text, Qt::CaseInsensitive))
            return i;
    }
    return -1;
}

void MyQComboBox::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Enter || event->key() == Qt::Key_Return;
    QLineEdit *edit = lineEdit();
    if (!enter || !edit) {
        QComboBox::keyPressEvent(event);
        return;
    }
    const QString text = edit->text();
    if (value_mode_on && value_mode == TEXT_MODE) {
        if (currentIndex() >= 0)
            setItemText(currentIndex(), text);
        takeValue(text, TAKE_ENTER);
        return;
    }
    if (!filter_model) {
        QComboBox::keyPressEvent(event);
        return;
    }
    if (filter_model->rowCount() > 0) {
        if (value_mode_on && value_mode >= 0) {
            const int exact = findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (exact >= 0)
                setCurrentIndex(exact);
            else
                onEditingFinished();
        } else {
            setCurrentIndex(bestMatch(text));
        }
        hidePopup();
        if (completer && completer->popup())
            completer->popup()->hide();
        QComboBox::keyPressEvent(event);
        return;
    }
    if (value_mode_on)
        return;
    // Nothing contains the text: shorten it until an entry matches.
    QString shortened = text;
    // Each turn removes one character, so the loop ends at the latest with an empty text. With the
    // entries alpha and beta, "alpx" becomes "alp" and selects alpha.
    while (true) {
        shortened.chop(1);
        if (shortened.isEmpty()) {
            if (currentIndex() >= 0)
                setEditView(itemText(currentIndex()), -1);
            return;
        }
        const int match = bestMatch(shortened);
        if (match >= 0) {
            if (match == currentIndex())
                setEditView(itemText(match), -1);
            else
                setCurrentIndex(match);
            return;
        }
    }
}

void MyQComboBox::focusOutEvent(QFocusEvent *event)
{
    QComboBox::focusOutEvent(event);
    // While the drop-down list has the focus the user is still choosing, so editing is not
    // finished yet.
    if (!hasFocus() && !view()->hasFocus())
        onEditingFinished();
}

// Handlers in the box's own thread run inside the emit, so a resetView called there has already
// replaced the entries when entryTexts collects them for measuring.
void MyQComboBox::showPopup()
{
    emit droppedDownRequested(); // the owner may refill the list first
    widenFor(entryTexts(), maxVisibleItems());
    QComboBox::showPopup();
}

// If the widest text takes 80 pixels, 7 entries with 7 visible need 80 + 10 = 90, and an eighth
// brings the scroll bar and makes it 120. A box 100 wide stays as it is in the first case and
// grows in the second.
void MyQComboBox::widenFor(const QStringList &texts, int visible)
{
    int width = 0;
    for (const QString &t : texts)
        width = std::max(width, font_metrics.horizontalAdvance(t) + ENTRY_MARGIN);
    if (texts.size() > visible)
        width += SCROLL_BAR_ROOM;
    if (this->width() >= width)
        return;
    const int minWidth = minimumWidth();
    const int maxWidth = maximumWidth();
    // setFixedWidth resizes at once but pins both limits, so the former ones are put back to let
    // the layout resize the box later. A former maximum below the new width cuts it back.
    setFixedWidth(width);
    setMinimumWidth(minWidth);
    setMaximumWidth(maxWidth);
}

QStringList MyQComboBox::entryTexts() const
{
    QStringList texts;
    for (int i = 0; i < count(); ++i)
        texts << itemText(i);
    return texts;
}

QStringList MyQComboBox::filteredTexts() const
{
    QStringList texts;
    for (int row = 0; row < filter_model->rowCount(); ++row)
        texts << filter_model->index(row, modelColumn()).data().toString();
    return texts;
}
