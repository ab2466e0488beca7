#include "mcheck_box.h"

#include "caught_exception.h"

MCheckBox::MCheckBox(QWidget *parent, QCheckBox *cbx, QLayout *layout, const Options &options)
    : QCheckBox(parent)
{
    MFunction::setControlInit(QCheckBox::staticMetaObject, cbx, this, layout);
    connect(this, &MCheckBox::checkUpdateRequested, this, &MCheckBox::setCheckView);
    if (options.text)
        setText(*options.text);
    click_callback = options.callback;
}

void MCheckBox::setCheck(bool state)
{
    emit checkUpdateRequested(state);
}

void MCheckBox::setCheckCallback(ClickCallback func)
{
    click_callback = std::move(func);
}

void MCheckBox::setCheckedCallBack(ClickCallback callback)
{
    setCheckCallback(std::move(callback));
}

void MCheckBox::setCheckView(bool state)
{
    // The click handler is only attached from the first programmatic state on,
    // and detached around it so that it is never reported as a click.
    if (click_connection)
        disconnect(click_connection);
    setChecked(state);
    click_connection = connect(this, &QCheckBox::clicked, this, &MCheckBox::onClicked);
}

void MCheckBox::onClicked(bool checked)
{
    if (!click_callback)
        return;
    try {
        click_callback(checked);
    } catch (...) {
        // A failing owner must not take the box down.
        qWarning("Check box handler failed: %s", qUtf8Printable(caughtExceptionText()));
    }
}
