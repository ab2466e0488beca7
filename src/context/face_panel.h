#pragma once

#include <QString>

// What the panel host requires of a working panel.
class FacePanel
{
public:
    virtual ~FacePanel() = default;

    // Copies the panel's keys from the settings store into its own fields.
    virtual void initFaceConfig() = 0;
    // Loads the data its settings name; runs on the loading worker, touches no widget.
    virtual bool loadFaceInfo() = 0;
    virtual void initFaceView(bool first) = 0;
    virtual void reflashView() = 0;
    virtual QString getConfigName() const = 0;
    virtual QString getConfigHead() const = 0;
    virtual void exitBeforeDo() = 0;
    // Asked before the program closes; a panel may ask the operator first.
    // False keeps the program running as it was.
    virtual bool exitAllowed() { return true; }
};
