#pragma once

#include "value_text_function.h"

#include <QMetaObject>
#include <QVariant>
#include <QtGlobal>

#include <optional>

class QLayout;
class QWidget;

// Options of setControlInit; only a new slider reads one.
struct ControlInitOptions
{
    std::optional<Qt::Orientation> orit;
};

// The widget kit's utility: puts a kit widget in the place of a form's plain
// widget, and (inherited) formats and checks value texts. Stateless.
class MFunction : public ValueTextFunction
{
public:
    // `kind` is the kit widget's own Qt base class: the old widget is taken
    // over only when it is one of those and sits in a box or grid layout.
    // Returns false when the old widget was taken over, true when the new one
    // was set up with defaults. A replaced widget is deleted later.
    static bool setControlInit(const QMetaObject &kind, QWidget *old, QWidget *widget,
                               QLayout *layout, const ControlInitOptions &options = {});

    // Font of a combo box or slider in whole pixels: 1.25 times its point size,
    // unless that would be taller than the point size itself.
    static void adjustFont(QWidget *widget);

    // The decimal check of typing: a whole number typed past the maximum
    // means the most the input takes (9999 for 1..255 gives 255), not the
    // number with its last digits cut off.
    static IntCheckResult checkTypedDec(const QString &text, int pos_idx, qint64 min_value, qint64 max_value);

    // Parameter checks of the kit widgets' modes: a whole number, or any number.
};
