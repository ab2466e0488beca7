#pragma once

#include <QString>
#include <QVariantList>

#include <functional>

class QWidget;

// The answer of a message box goes to `fn` with the result (true for OK or
// Yes) and the extra values given with it.
struct MessageCall
{
    std::function<void(bool result, const QVariantList &args)> fn;
    QVariantList args;
};

// What the main window offers other parts. Every call only queues the work
// to the GUI thread, so any thread may call them.
class MainDialogServices
{
public:
    // The buttons (mode) and icons setMessageBoxView and askYesNo take.
    static constexpr int MB_OK = 0;
    static constexpr int MB_OK_CANCEL = 1;
    static constexpr int MB_YES_NO = 2;
    static constexpr int ICON_NONE = 0;
    static constexpr int ICON_WARNING = 2;
    static constexpr int ICON_CRITICAL = 3;

    virtual ~MainDialogServices() = default;

    virtual void setMessageBoxView(const QString &title, const QString &text, int mode = 0,
                                   int icon = 0, const QString &meg = {},
                                   const MessageCall &call = {}, QWidget *parent = nullptr) = 0;
    virtual void setStatusView(const QString &text) = 0;
    // A passing notice over the status text for `ms` milliseconds; the status
    // text comes back after it.
    virtual void setStatusNoticeView(const QString &text, int ms) = 0;
    // The permanent field at the right of the status bar (rich text; empty hides it).
    virtual void setStatusFieldView(const QString &text) = 0;
    virtual void setUpdatedView() = 0;
    virtual void setMenuRefalshView() = 0;

    // GUI thread only: asks a yes/no question in the style of the message
    // boxes above and waits for the answer; true for Yes.
    virtual bool askYesNo(const QString &title, const QString &text, int icon = 0,
                          QWidget *parent = nullptr) = 0;
    // GUI thread: takes back the question askYesNo shows, when what it asks
    // about is over; askYesNo then returns false.
    virtual void withdrawQuestion() = 0;
};
