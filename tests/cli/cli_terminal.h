/*
 * Starts the command line with a pseudo-terminal as its stdout, so that tests see what it prints
 * to a terminal. One loop both waits for the process and empties the terminal.
 */
#pragma once

#include "cli_process.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

struct TerminalRun
{
    int exit_code = -1;
    QByteArray screen;
};

// Runs the command line with its stdout on a terminal of its own and
// returns everything the terminal received.
inline TerminalRun runOnTerminal(const QStringList &args,
                                 const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    TerminalRun run;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    // Without a terminal, exit_code stays -1 and screen stays empty.
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return run;
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QString::fromLocal8Bit(::ptsname(master)));
    process.start(cliPath(), args);
    EXPECT_TRUE(process.waitForStarted(10000));
    auto readScreen = [&] {
        char buffer[4096];
        ssize_t n = 0;
        // The descriptor is non-blocking, so read returns -1 once nothing is waiting and the loop
        // ends.
        while ((n = ::read(master, buffer, sizeof buffer)) > 0)
            run.screen.append(buffer, static_cast<int>(n));
    };
    QElapsedTimer clock;
    clock.start();
    // Reading between the 20 ms waits keeps a full terminal buffer from blocking the process.
    while (!process.waitForFinished(20) && clock.elapsed() < 60000)
        readScreen();
    // Picks up what was written after the last read in the loop.
    readScreen();
    ::close(master);
    run.exit_code = process.exitCode();
    return run;
}
