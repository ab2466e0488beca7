#include "caught_exception.h"

#include <exception>

QString caughtExceptionText()
{
    try {
        throw;
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        // Anything else thrown carries no text of its own.
        return QStringLiteral("an exception of unknown type");
    }
}
