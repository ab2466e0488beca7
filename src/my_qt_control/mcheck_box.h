#pragma once

#include "mfunction.h"

#include <QCheckBox>
#include <QString>

#include <functional>
#include <optional>

class QLayout;

// The kit's check box: a state setter callable from any thread and a callback
// for the operator's clicks (never for states the program sets).
class MCheckBox : public QCheckBox
{
    Q_OBJECT

public:
    using ClickCallback = std::function<void(bool checked)>;

    struct Options
    {
        std::optional<QString> text; // wins over a text carried from `cbx`
        ClickCallback callback;
    };

    explicit MCheckBox(QWidget *parent = nullptr, QCheckBox *cbx = nullptr,
                       QLayout *layout = nullptr, const Options &options = {});

    MFunction mfun;

    // Any thread: the state is set on the GUI thread, with no callback.
    void setCheck(bool state);
    void setCheckCallback(ClickCallback func);
    void setCheckedCallBack(ClickCallback callback);

signals:
    void checkUpdateRequested(bool state);

private:
    void setCheckView(bool state);
    void onClicked(bool checked);

    ClickCallback click_callback;
    QMetaObject::Connection click_connection;
};
