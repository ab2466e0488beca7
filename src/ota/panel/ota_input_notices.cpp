#include "ota_input_notices.h"

#include "app_context.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

namespace {

QString text(const char *key)
{
    return gol().language.getStr(QString::fromLatin1(key));
}

} // namespace

OtaInputNotices::OtaInputNotices(Notify notify_, QObject *parent) : QObject(parent), notify(std::move(notify_))
{
}

void OtaInputNotices::add(QWidget *field, QLineEdit *edit, const char *label_key, Tip kind,
                          std::function<QString()> tip)
{
    const std::size_t index = fields.size();
    fields.push_back({field, edit, label_key, kind, std::move(tip), QString()});
    if (!edit)
        return;
    // Keys are seen before the kit's check; the end of editing may change the
    // text once more, once the kit's handler has run. An editable combo box
    // takes the keys itself and hands them to its line edit directly, past
    // any filter there.
    edit->installEventFilter(this);
    if (field != edit)
        field->installEventFilter(this);
    connect(edit, &QLineEdit::editingFinished, this, [this, index] {
        QTimer::singleShot(0, this, [this, index] { check(fields[index], true); });
    });
}

void OtaInputNotices::resetTips()
{
    for (const Field &field : fields) {
        QString tip = text(field.label_key) + QStringLiteral(": ");
        if (field.kind == Tip::Range)
            tip += text("tip_range") + QStringLiteral(" ");
        field.widget->setToolTip(tip + field.tip());
    }
}

bool OtaInputNotices::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    for (Field &field : fields) {
        QLineEdit *edit = field.edit;
        if (!edit || (watched != edit && watched != field.widget))
            continue;
        // What a plain line edit would show after this key is what the operator typed.
        QLineEdit plain;
        plain.setMaxLength(edit->maxLength());
        plain.setText(edit->text());
        if (edit->hasSelectedText())
            plain.setSelection(edit->selectionStart(), int(edit->selectedText().size()));
        else
            plain.setCursorPosition(edit->cursorPosition());
        const auto *key = static_cast<QKeyEvent *>(event);
        QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(), key->count());
        QCoreApplication::sendEvent(&plain, &copy);
        if (plain.text() == edit->text())
            break;
        // The field takes the key here, so its check is compared before the next key.
        field.typed = plain.text();
        watched->event(event);
        check(field, false);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void OtaInputNotices::check(Field &field, bool finishing)
{
    if (field.typed.isNull())
        return;
    const QString shown = field.edit->text();
    const auto plain = [](QString t) { return t.remove(QLatin1Char(' ')).toUpper(); };
    bool same = plain(shown) == plain(field.typed);
    bool shown_ok = false;
    bool typed_ok = false;
    const double shown_value = shown.toDouble(&shown_ok);
    const double typed_value = field.typed.toDouble(&typed_ok);
    if (!same && shown_ok && typed_ok)
        same = shown_value == typed_value;
    // Told once per typed text; an unchanged one is checked again when editing ends.
    if (same) {
        if (finishing)
            field.typed = QString();
        return;
    }
    // An emptied field is not what it takes: the end of editing says that.
    if (shown.isEmpty() && !finishing)
        return;
    field.typed = QString();
    if (notify)
        notify(text(field.label_key) + QStringLiteral(": ") + text("input_fixed") + QStringLiteral(" ") + shown +
                   QStringLiteral(" (") + text("tip_range") + QStringLiteral(" ") + field.tip() + QStringLiteral(")"),
               NOTICE_MS);
}
