#pragma once

#include <QString>

// `value` with `p_n` decimals, correctly rounded from the stored double, then
// without trailing zeros and without a trailing point. Pure: safe on any thread.
QString getFloatText(double value, int p_n = 8);
