/*
 * Judges a QVariant by its stored type and converts nothing: an int or a double counts, while the
 * text "12", a bool or an invalid variant does not.
 */
#include "variant_number.h"

bool isWholeNumberVariant(const QVariant &value)
{
    switch (static_cast<QMetaType::Type>(value.userType())) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

bool isNumberVariant(const QVariant &value)
{
    const auto type = static_cast<QMetaType::Type>(value.userType());
    return isWholeNumberVariant(value) || type == QMetaType::Double || type == QMetaType::Float;
}
