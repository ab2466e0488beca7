#pragma once

#include <QByteArray>
#include <QtGlobal>

// Sets an environment variable for a test's scope, and so for the programs
// it starts; the variable is as it was again when the object goes.
class ScopedEnv
{
public:
    ScopedEnv(const char *name_, const QByteArray &value)
        : name(name_), had(qEnvironmentVariableIsSet(name_)), previous(qgetenv(name_))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (had)
            qputenv(name, previous);
        else
            qunsetenv(name);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *name;
    bool had;
    QByteArray previous;
};
