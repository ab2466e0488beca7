#pragma once

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QTest>
#include <QWidget>

#include <functional>

// Runs the event loop until `done` holds or `ms` milliseconds have passed.
inline bool waitFor(const std::function<bool()> &done, int ms = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The operator moves on to another control; a click elsewhere first closes
// a completion list that is open.
inline void leaveField(QWidget *w)
{
    if (auto *box = qobject_cast<QComboBox *>(w)) {
        if (box->completer() && box->completer()->popup())
            box->completer()->popup()->hide();
    }
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(w, &out);
}

inline void selectAllAndType(QWidget *w, const QString &text)
{
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty())
        QTest::keyClick(w, Qt::Key_Backspace);
    else
        QTest::keyClicks(w, text);
}
