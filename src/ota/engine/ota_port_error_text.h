#pragma once

#include "port_open_error.h"

#include <QString>

class LanguageControl;

// What the operator reads about a port that would not open: the reason, and
// what to do about it when there is something to do.
struct OtaPortErrorText
{
    QString reason;
    QString hint; // empty when no step of the user's helps
};

OtaPortErrorText describePortError(const PortOpenError &error, const LanguageControl &language);
