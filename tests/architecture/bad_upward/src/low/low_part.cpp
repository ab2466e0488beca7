/*
 * Supplies one function that returns zero, and includes a src/high header.
 */
#include "high_view.h"

int lowCall() { return 0; }
