/*
 * Puts a kit widget where a form's plain widget sat, or gives a new one its default looks, and
 * caps whole numbers typed too high. setControlInit() picks the path: on a takeover it copies the
 * old widget's properties and then swaps the two in the layout, otherwise it sets font and sizes
 * itself. Combo boxes and sliders pass through adjustFont() last on both paths, since it converts
 * whatever font they ended up with.
 */
#include "mfunction.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLineEdit>
#include <QSlider>
#include <QTextEdit>

#include <cmath>

namespace {

const char *const kDefaultFamily = "Times New Roman";
constexpr int kDefaultPointSize = 10;
constexpr QSize kHorizontalSliderSize(300, 30); // pixels
constexpr QSize kVerticalSliderSize(40, 300);   // pixels

// The result tells whether the old widget is a T, even if the new one isn't and nothing was
// copied. That is what ends the || chain at the first matching kind.
template <typename T>
bool carryKind(QWidget *old, QWidget *widget, void (*carry)(T *, T *))
{
    auto *from = qobject_cast<T *>(old);
    if (!from)
        return false;
    if (auto *to = qobject_cast<T *>(widget))
        carry(from, to);
    return true;
}

// The properties of the old widget's own kind; only the first kind that
// matches counts.
void carryKindProperties(QWidget *old, QWidget *widget)
{
    carryKind<QComboBox>(old, widget, [](QComboBox *from, QComboBox *to) {
        to->setMinimumContentsLength(from->minimumContentsLength());
        to->setSizeAdjustPolicy(from->sizeAdjustPolicy());
        to->setLayoutDirection(from->layoutDirection());
    }) || carryKind<QTextEdit>(old, widget, [](QTextEdit *from, QTextEdit *to) {
        to->setReadOnly(from->isReadOnly());
        to->setContextMenuPolicy(from->contextMenuPolicy());
        to->setSizeAdjustPolicy(from->sizeAdjustPolicy());
        to->setLineWidth(from->lineWidth());
        to->setLineWrapMode(from->lineWrapMode());
    }) || carryKind<QCheckBox>(old, widget, [](QCheckBox *from, QCheckBox *to) {
        to->setText(from->text());
        // Has to precede setChecked(), which does nothing on a box that isn't checkable.
        to->setCheckable(from->isCheckable());
        to->setChecked(from->isChecked());
    }) || carryKind<QLineEdit>(old, widget, [](QLineEdit *from, QLineEdit *to) {
        to->setReadOnly(from->isReadOnly());
        to->setAlignment(from->alignment());
        to->setMaxLength(from->maxLength());
        to->setText(from->text());
    }) || carryKind<QSlider>(old, widget, [](QSlider *from, QSlider *to) {
        to->setOrientation(from->orientation());
        to->setValue(from->value());
    });
}

void carryCommonProperties(QWidget *old, QWidget *widget)
{
    widget->setObjectName(old->objectName());
    widget->setSizePolicy(old->sizePolicy());
    widget->setMaximumSize(old->maximumSize());
    widget->setMinimumSize(old->minimumSize());
    widget->setStyleSheet(old->styleSheet());
    widget->setFont(QFont(old->font()));
}

// The widget leaves the form at once, but the object lives until control returns to the event
// loop, so pointers to it stay valid for the running call.
void dropOld(QWidget *old)
{
    old->setParent(nullptr);
    old->deleteLater();
}

void takePlace(QWidget *old, QWidget *widget, QLayout *layout)
{
    if (auto *grid = qobject_cast<QGridLayout *>(layout)) {
        // Column by column: a widget spanning cells is met at its top-left cell.
        for (int col = 0; col < grid->columnCount(); ++col) {
            for (int row = 0; row < grid->rowCount(); ++row) {
                QLayoutItem *item = grid->itemAtPosition(row, col);
                if (!item || item->widget() != old)
                    continue;
                grid->removeWidget(old);
                dropOld(old);
                grid->addWidget(widget, row, col);
                return;
            }
        }
        return;
    }
    // Only direct items are searched, not nested layouts; spacers have no widget and are passed
    // over. Inserting at the same i keeps the order of the neighbours.
    auto *box = qobject_cast<QBoxLayout *>(layout);
    for (int i = 0; box && i < box->count(); ++i) {
        QLayoutItem *item = box->itemAt(i);
        if (!item || !item->widget() || item->widget() != old)
            continue;
        box->removeWidget(old);
        dropOld(old);
        box->insertWidget(i, widget, 0);
        return;
    }
}

} // namespace

bool MFunction::setControlInit(const QMetaObject &kind, QWidget *old, QWidget *widget,
                               QLayout *layout, const ControlInitOptions &options)
{
    const bool layoutKnown = qobject_cast<QBoxLayout *>(layout) || qobject_cast<QGridLayout *>(layout);
    // If one of these conditions fails, the new widget gets the defaults and the old one is left
    // untouched where it is.
    const bool replace = old && widget && kind.cast(old) && layoutKnown;
    if (replace) {
        // Copied before the swap, because detaching the old widget would drop what its font
        // inherits from the form.
        carryKindProperties(old, widget);
        carryCommonProperties(old, widget);
        takePlace(old, widget, layout);
    } else if (widget) {
        widget->setFont(QFont(QString::fromLatin1(kDefaultFamily), kDefaultPointSize));
        if (qobject_cast<QComboBox *>(widget)) {
            QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
            policy.setHorizontalStretch(0);
            policy.setVerticalStretch(0);
            policy.setHeightForWidth(widget->sizePolicy().hasHeightForWidth());
            widget->setSizePolicy(policy);
        }
        if (auto *slider = qobject_cast<QSlider *>(widget)) {
            QFont font(QString::fromLatin1(kDefaultFamily), kDefaultPointSize, QFont::Bold);
            font.setBold(true);
            slider->setFont(font);
            const Qt::Orientation orientation = options.orit.value_or(Qt::Horizontal);
            slider->setOrientation(orientation);
            slider->resize(orientation == Qt::Horizontal ? kHorizontalSliderSize : kVerticalSliderSize);
        }
    }
    if (widget && (qobject_cast<QComboBox *>(widget) || qobject_cast<QSlider *>(widget)))
        adjustFont(widget);
    return !replace;
}

void MFunction::adjustFont(QWidget *widget)
{
    // Rounds up to whole pixels: 10 points give 12.5 and so 13, 12 points give exactly 15. If the
    // text then comes out taller than before, the point number itself is used as pixels, 10 for
    // 10. The font has no point size afterwards, so a second call returns early and doesn't scale
    // again.
    QFont font = widget->font();
    const qreal points = font.pointSizeF();
    if (points <= 0)
        return; // already sized in pixels
    const qreal scaled = points * 1.25;
    const int pixels = int(std::floor(scaled)) + (scaled > std::floor(scaled) ? 1 : 0);
    const int heightAtPoints = QFontMetrics(font).height();
    font.setPixelSize(pixels);
    if (QFontMetrics(font).height() > heightAtPoints)
        font.setPixelSize(int(points));
    widget->setFont(font);
}

IntCheckResult MFunction::checkTypedDec(const QString &text, int pos_idx, qint64 min_value, qint64 max_value)
{
    const std::optional<qint64> typed = readDecValue(text);
    // Text that isn't a whole number, a value within the maximum and an empty range (maximum below
    // minimum) go to the ordinary check. Past the maximum, the result holds the maximum, its text
    // and that text's length, 3 for 255.
    if (!typed || *typed <= max_value || max_value < min_value)
        return checkAndGetEditDec(text, pos_idx, min_value, max_value);
    const QString most = getDecValueStr(max_value);
    return {1, max_value, most, int(most.size())};
}
