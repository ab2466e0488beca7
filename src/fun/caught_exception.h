#pragma once

#include <QString>

// The exception being handled, in words, for the line that reports it. Call
// it only inside a catch block; it never throws.
QString caughtExceptionText();
