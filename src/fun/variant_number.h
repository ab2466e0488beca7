#pragma once

#include <QVariant>

// Whether a value handed in as a QVariant is a whole number or any number.
// Text that looks like a number is not one: callers check what they were given.
bool isWholeNumberVariant(const QVariant &value);
bool isNumberVariant(const QVariant &value);
