#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class LogTextEdit;
class MCheckBox;
class MyQComboBox;
class MyQLineEdit;
class OtaInputNotices;
class OtaProgramControl;
class OtaRfConfigControl;
class QWidget;
class Ui_otaWidget;

// The panel's inputs: the form's plain controls replaced in their places by
// the widget kit's, each configured with its range and handler, with a
// tooltip that gives the range and a notice when the kit changed what the
// operator typed. The form's members point to the kit's controls afterwards.
class OtaPanelInputs
{
public:
    // What each input calls with a newly accepted value.
    struct Handlers
    {
        std::function<void()> portDroppedDown;
        std::function<void(int)> portIndex;
        std::function<void(int)> baud;
        std::function<void(int)> sectorIndex;
        std::function<void(int)> powerIndex;
        std::function<void(int)> freq;
        std::function<void(const std::vector<std::uint8_t> &)> addr;
        std::function<void(int)> scanModeIndex;
        std::function<void(int)> tranSize;
        std::function<void(int)> packWait;
        std::function<void(int)> onceWaitMs;
        std::function<void(double)> scanTimeout;
        std::function<void(bool)> logToFile;
    };

    // Replaces and configures the controls of `form`, which `owner` carries.
    void build(Ui_otaWidget &form, QWidget &owner, const OtaProgramControl &program, const OtaRfConfigControl &rf,
               const Handlers &handlers);
    bool built() const { return logTextEdit != nullptr; }
    // Every tooltip in the current language.
    void resetTips();

    MyQComboBox *portNumCBox = nullptr;
    MyQComboBox *baudCBox = nullptr;
    MyQComboBox *sectorSizeCBox = nullptr;
    MyQComboBox *txPowCBox = nullptr;
    MyQComboBox *freqCBox = nullptr;
    MyQComboBox *scanModeCBox = nullptr;
    MyQLineEdit *addrLEdit = nullptr;
    MyQLineEdit *transPackSizeLEdit = nullptr;
    MyQLineEdit *packNumWaitLEdit = nullptr;
    MyQLineEdit *onceWaitLEdit = nullptr;
    MyQLineEdit *scanTimeoutLEdit = nullptr;
    MCheckBox *logCkBox = nullptr;
    LogTextEdit *logTextEdit = nullptr;

private:
    void addNotices(QWidget &owner, const OtaProgramControl &program, const OtaRfConfigControl &rf);

    OtaInputNotices *notices = nullptr;
};
