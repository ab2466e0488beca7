/*
 * Turns the desktop calls of the frame into data that a test can read. A test sets the answers
 * before it triggers an action, the frame calls the overridden methods, and the test then compares
 * the recorded arguments, which pile up in call order and are not cleared here.
 */
#pragma once

#include "function.h"

#include <QString>
#include <QStringList>

#include <vector>

// Answers the desktop functions the frame reaches through gol().fun: file
// dialogs return the prepared path, shell calls are recorded.
class FakeFunction : public Function
{
public:
    struct DialogCall
    {
        QString title;
        QStringList fmts;
        QString f_dir;
        QString name;
    };

    // Left empty, either answer plays a cancelled dialog.
    QString openAnswer;
    QString saveAnswer;
    bool openAndRunResult = true;

    std::vector<DialogCall> openCalls;
    std::vector<DialogCall> saveCalls;
    QStringList explored;
    QStringList opened;
    QStringList addresses;

    QString getOpenFileName(const QString &title, const QStringList &fmts, const QString &f_dir,
                            QWidget *) override
    {
        // An open dialog offers no file name, so that field stays empty.
        openCalls.push_back({title, fmts, f_dir, {}});
        return openAnswer;
    }

    QString getSaveFileName(const QString &title, const QStringList &fmts, const QString &f_dir,
                            const QString &name, QWidget *) override
    {
        saveCalls.push_back({title, fmts, f_dir, name});
        return saveAnswer;
    }

    bool explorerViewFile(const QString &path) override
    {
        explored << path;
        return true;
    }

    bool openAndRun(const QString &path) override
    {
        opened << path;
        return openAndRunResult;
    }

    bool openAddress(const QString &url) override
    {
        addresses << url;
        return true;
    }
};
