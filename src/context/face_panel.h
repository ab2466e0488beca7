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
    // Added after the tool's name in a saved settings file's name; a panel
    // without keys of its own adds nothing.
    virtual QString getConfigName() const { return {}; }
    // The prefix of the keys a saved settings file keeps; empty: every key.
    virtual QString getConfigHead() const { return {}; }
    virtual void exitBeforeDo() = 0;
    // Asked before the program closes; a panel may ask the operator first.
    // False keeps the program running as it was.
    virtual bool exitAllowed() { return true; }
};
