/*
 * Swaps the form's plain controls for widget-kit ones, gives each its limits and handler, and
 * registers the inputs for tooltips and typing notices. build creates the controls first, then
 * calls addNotices, which needs their pointers, and makes the log view last, so built() can take
 * that pointer as the sign of a finished build. Registering sets no tooltip text yet: resetTips
 * has to be called after build and again after a change of language, and does nothing before
 * build.
 */
#include "ota_panel_inputs.h"

#include "app_context.h"
#include "function.h"
#include "log_text_edit.h"
#include "main_dialog_services.h"
#include "mcheck_box.h"
#include "my_qcombo_box.h"
#include "my_qline_edit.h"
#include "ota_device_control.h"
#include "ota_input_notices.h"
#include "ota_program.h"
#include "ota_rf_config_control.h"
#include "serial_port_ctrl.h"
#include "ui_ota_widget.h"

#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>
#include <cmath>

namespace {

QString text(const char *key)
{
    return gol().language.getStr(QString::fromLatin1(key));
}

// A widget-kit control takes the form's control's place; the form's own
// pointer is moved to it (the kit disposes of the plain control).
template <class Kit, class Plain>
Kit *substitute(QWidget &owner, Plain *&form_member, QLayout *layout)
{
    // The constructor needs the plain control, so it is read before the form's member is
    // overwritten. The member is passed by reference to the pointer, which makes the assignment
    // change the form itself; Kit has to derive from Plain for that.
    auto *kit = new Kit(&owner, form_member, layout);
    form_member = kit;
    return kit;
}

// A list reports the chosen index. The drop-down callback stays empty for lists that need no
// action when they open.
MyQComboBox::ListParams listParams(MyQComboBox::IndexCallback index,
                                   MyQComboBox::DroppedDownCallback dropped_down = {})
{
    MyQComboBox::ListParams p;
    p.droppedDown = std::move(dropped_down);
    p.indexChanged = std::move(index);
    return p;
}

// A decimal value box whose whole numbers go to `handler` as int.
MyQComboBox::ValueParams wholeParams(int minimum, int maximum, std::function<void(int)> handler)
{
    MyQComboBox::ValueParams p;
    p.mode = MyQComboBox::DEC_MODE;
    p.minimum = minimum;
    p.maximum = maximum;
    // A value of another kind in the variant is ignored. The cast to int loses nothing as long as
    // the value lies within the limits, which are ints themselves.
    p.callback = [handler](const ComboValue &value, int) {
        if (const qint64 *v = std::get_if<qint64>(&value))
            handler(static_cast<int>(*v));
    };
    return p;
}

// A line edit reports every value through one variant; each handler takes one kind.
template <class T, class Handler>
MyQLineEdit::Params editParams(const QVariant &minimum, const QVariant &maximum, Handler handler)
{
    MyQLineEdit::Params p;
    p.minimum = minimum;
    p.maximum = maximum;
    // T must be the kind that the edit mode delivers, or the handler is silently never called:
    // build pairs qint64 with DEC_MODE, QList<qint64> with HEXS_MODE and double with FLOAT_MODE.
    p.textChanged = [handler](const LineEditValue &value) {
        if (const T *v = std::get_if<T>(&value))
            handler(*v);
    };
    return p;
}

MyQLineEdit::Params wholeEditParams(int minimum, int maximum, std::function<void(int)> handler)
{
    return editParams<qint64>(minimum, maximum, [handler](qint64 v) { handler(static_cast<int>(v)); });
}

// Keeps a field wide enough for the widest text it takes; the layout would
// squeeze it below that beside long labels.
void fitWidest(QLineEdit *edit, const QString &widest)
{
    const QFontMetrics fm(edit->font());
    const int text_width = fm.horizontalAdvance(widest);
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
    const QMargins margins = edit->textMargins();
    // A line edit keeps 2 pixels either side of its text and one for the cursor.
    const QSize contents(text_width + 1 + 2 * 2 + margins.left() + margins.right(), fm.height());
    // The style adds its frame and padding to the contents. A text 40 pixels wide in a field
    // without text margins gives contents of 40 + 1 + 4 = 45 pixels before that.
    const int needed = edit->style()->sizeFromContents(QStyle::CT_LineEdit, &option, contents, edit).width();
    // Both limits are only ever raised, so a field that is already wide enough keeps its size. The
    // maximum has to follow, or a smaller one set in the form would contradict the new minimum.
    edit->setMinimumWidth(std::max(edit->minimumWidth(), needed));
    edit->setMaximumWidth(std::max(edit->maximumWidth(), needed));
}

} // namespace

void OtaPanelInputs::build(Ui_otaWidget &form, QWidget &owner, const OtaProgramControl &program,
                           const OtaRfConfigControl &rf, const Handlers &h)
{
    portNumCBox = substitute<MyQComboBox>(owner, form.portNumCBox, form.portSettingGBoxLayout);
    // With false the box is a plain list that reports an index; the boxes set with true take typed
    // numbers, and addNotices watches their line edits.
    portNumCBox->setMode(false, listParams(h.portIndex, h.portDroppedDown));

    baudCBox = substitute<MyQComboBox>(owner, form.baudCBox, form.portSettingGBoxLayout);
    baudCBox->setMode(true, wholeParams(SerialPortCtrl::MIN_BAUD, SerialPortCtrl::MAX_BAUD, h.baud));

    sectorSizeCBox = substitute<MyQComboBox>(owner, form.sectorSizeCBox, form.loadPgLayout);
    sectorSizeCBox->setMode(false, listParams(h.sectorIndex));

    txPowCBox = substitute<MyQComboBox>(owner, form.txPowCBox, form.rfCfgSettingCBoxLayout);
    auto power = listParams(h.powerIndex);
    power.searchable = true;
    txPowCBox->setMode(false, power);

    // addNotices asks the same object for its range, so the limits and the tooltip agree.
    const auto [min_freq, max_freq] = rf.getFreqRange();
    freqCBox = substitute<MyQComboBox>(owner, form.freqCBox, form.rfCfgSettingCBoxLayout);
    freqCBox->setMode(true, wholeParams(min_freq, max_freq, h.freq));
    freqCBox->resetView(rf.getFreqItems());

    addrLEdit = substitute<MyQLineEdit>(owner, form.addrLEdit, form.rfCfgSettingCBoxLayout);
    // The callback outlives this call, so it captures its own copy of the handler and not a
    // reference to `h`. The limits 0 to 0xFF are what lets each number be narrowed to a byte
    // without loss.
    auto addr = editParams<QList<qint64>>(0, 0xFF, [handler = h.addr](const QList<qint64> &v) {
        handler(std::vector<std::uint8_t>(v.begin(), v.end()));
    });
    // Limits how many bytes the address may have; the tooltip shows the same number.
    addr.maxNum = rf.getAddrMaxNum();
    addrLEdit->setEditMode(MyQLineEdit::HEXS_MODE, addr);

    const auto [min_tran, max_tran] = OtaDeviceControl::getTranSizesRange();
    transPackSizeLEdit = substitute<MyQLineEdit>(owner, form.transPackSizeLEdit, form.ctrlGBoxLayout);
    transPackSizeLEdit->setEditMode(MyQLineEdit::DEC_MODE, wholeEditParams(min_tran, max_tran, h.tranSize));

    packNumWaitLEdit = substitute<MyQLineEdit>(owner, form.packNumWaitLEdit, form.ctrlGBoxLayout);
    packNumWaitLEdit->setEditMode(
        MyQLineEdit::DEC_MODE,
        wholeEditParams(OtaDeviceControl::MIN_PACK_WAIT, OtaDeviceControl::MAX_PACK_WAIT, h.packWait));

    scanModeCBox = substitute<MyQComboBox>(owner, form.scanModeCBox, form.ctrlGBoxLayout);
    scanModeCBox->setMode(false, listParams(h.scanModeIndex));

    onceWaitLEdit = substitute<MyQLineEdit>(owner, form.onceWaitLEdit, form.ctrlGBoxLayout);
    onceWaitLEdit->setEditMode(
        MyQLineEdit::DEC_MODE,
        wholeEditParams(OtaDeviceControl::MIN_ONCE_WAIT_MS, OtaDeviceControl::MAX_ONCE_WAIT_MS, h.onceWaitMs));

    scanTimeoutLEdit = substitute<MyQLineEdit>(owner, form.scanTimeoutLEdit, form.ctrlGBoxLayout);
    auto timeout = editParams<double>(OtaDeviceControl::MIN_SCAN_TIMEOUT, OtaDeviceControl::MAX_SCAN_TIMEOUT,
                                      h.scanTimeout);
    timeout.decimals = OtaDeviceControl::SCAN_TIMEOUT_DECIMALS;
    scanTimeoutLEdit->setEditMode(MyQLineEdit::FLOAT_MODE, timeout);

    // Among the whole numbers in a range that starts at zero or above, the maximum has the most
    // digits, so it stands for the widest text.
    fitWidest(transPackSizeLEdit, QString::number(max_tran));
    fitWidest(packNumWaitLEdit, QString::number(OtaDeviceControl::MAX_PACK_WAIT));
    fitWidest(onceWaitLEdit, QString::number(OtaDeviceControl::MAX_ONCE_WAIT_MS));
    // The longest time-out has all its decimals: 999.999 for up to 1000 s.
    const double finest = std::pow(10.0, -OtaDeviceControl::SCAN_TIMEOUT_DECIMALS);
    // With three decimals `finest` is 0.001, and 1000 - 0.001 gives seven characters where the
    // maximum itself needs only four.
    fitWidest(scanTimeoutLEdit, Function::getFloatText(OtaDeviceControl::MAX_SCAN_TIMEOUT - finest,
                                                       OtaDeviceControl::SCAN_TIMEOUT_DECIMALS));

    logCkBox = substitute<MCheckBox>(owner, form.logCkBox, form.logParamGBoxLayout);
    logCkBox->setCheckCallback(h.logToFile);

    // Must follow the replacements above: it reads the controls' pointers and line edits, which
    // are null until then.
    addNotices(owner, program, rf);

    // Stays last, because built() reports true as soon as this pointer is set.
    logTextEdit = substitute<LogTextEdit>(owner, form.logTextEdit, form.otaWidgetLayout);
}

void OtaPanelInputs::resetTips()
{
    if (notices)
        notices->resetTips();
}

void OtaPanelInputs::addNotices(QWidget &owner, const OtaProgramControl &program, const OtaRfConfigControl &rf)
{
    // The owner is the parent and deletes the object. The main dialog is looked up at each notice,
    // and without one the notice is dropped.
    notices = new OtaInputNotices(
        [](const QString &notice, int ms) {
            if (gol().main_dlg)
                gol().main_dlg->setStatusNoticeView(notice, ms);
        },
        &owner);
    // Joins the limits and an optional unit: "1", "9" and "ms" give "1 ~ 9 ms", and an empty unit
    // leaves no trailing space.
    const auto range = [](const QString &lo, const QString &hi, const QString &unit) {
        return lo + QStringLiteral(" ~ ") + hi + (unit.isEmpty() ? QString() : QStringLiteral(" ") + unit);
    };
    // For tips that read the same in every language. The text is captured by value because the
    // returned function is called long after this method has ended.
    const auto fixed = [](const QString &tip) { return [tip] { return tip; }; };
    const auto whole = [range, fixed](long long lo, long long hi, const QString &unit) {
        return fixed(range(QString::number(lo), QString::number(hi), unit));
    };
    const auto [min_freq, max_freq] = rf.getFreqRange();
    const auto [min_tran, max_tran] = OtaDeviceControl::getTranSizesRange();
    const QStringList powers = rf.getTxPowerItems();
    // The sector items are read from back to front and the powers from front to back, so the
    // tooltips show the smaller limit first only while the sector list runs downwards and the
    // power list upwards. Neither list may be empty, as front() and back() need an element.
    const QString sectors = range(program.pg_sector_items.back(), program.pg_sector_items.front(), QString());
    const QString power = range(powers.front(), powers.back(), QStringLiteral("dBm"));
    // For a limit of 5 bytes this reads "5 × 00 ~ FF (Hex)".
    const QString addr = QString::number(rf.getAddrMaxNum()) + QStringLiteral(" × ") +
                         range(QStringLiteral("00"), QStringLiteral("FF"), QStringLiteral("(Hex)"));
    const QString timeout = range(QString::number(OtaDeviceControl::MIN_SCAN_TIMEOUT),
                                  QString::number(OtaDeviceControl::MAX_SCAN_TIMEOUT), QStringLiteral("s"));
    using Tip = OtaInputNotices::Tip;
    OtaInputNotices &n = *notices;
    // The notices keep the label key as a bare pointer, so it has to live as long as they do; a
    // string literal does.
    n.add(baudCBox, baudCBox->lineEdit(), "sr_baud", Tip::Range,
          whole(SerialPortCtrl::MIN_BAUD, SerialPortCtrl::MAX_BAUD, QStringLiteral("bit/s")));
    // A null edit registers the tooltip alone: no key filter is installed and no notice can arise.
    n.add(sectorSizeCBox, nullptr, "sector_size", Tip::Range, fixed(sectors));
    n.add(txPowCBox, nullptr, "tx_power", Tip::Range, fixed(power));
    // An editable combo box passes itself and its line edit, since keys may reach either one; a
    // line edit is passed as both and gets a single filter.
    n.add(freqCBox, freqCBox->lineEdit(), "freq", Tip::Range, whole(min_freq, max_freq, QStringLiteral("MHz")));
    n.add(addrLEdit, addrLEdit, "addr", Tip::Range, fixed(addr));
    n.add(transPackSizeLEdit, transPackSizeLEdit, "up_tran_size", Tip::Range,
          whole(min_tran, max_tran, QStringLiteral("Bytes")));
    // The unit is a text of the language table: read at each reset.
    n.add(packNumWaitLEdit, packNumWaitLEdit, "once_wait_pack", Tip::Range, [range] {
        return range(QString::number(OtaDeviceControl::MIN_PACK_WAIT), QString::number(OtaDeviceControl::MAX_PACK_WAIT),
                     text("unit_packets"));
    });
    n.add(onceWaitLEdit, onceWaitLEdit, "once_wait", Tip::Range,
          whole(OtaDeviceControl::MIN_ONCE_WAIT_MS, OtaDeviceControl::MAX_ONCE_WAIT_MS, QStringLiteral("ms")));
    n.add(scanTimeoutLEdit, scanTimeoutLEdit, "scan_timeout", Tip::Range, fixed(timeout));
    // Both names come from the language table, so they are looked up at each reset and not
    // captured here.
    n.add(scanModeCBox, nullptr, "scan_mode", Tip::Text,
          [] { return text("single_dev") + QStringLiteral(" / ") + text("multi_dev"); });
    n.add(logCkBox, nullptr, "log_to_file", Tip::Text, [] { return text("tip_log_file"); });
}
