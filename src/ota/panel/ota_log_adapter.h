#pragma once

#include "ota_device_owner.h"

#include <atomic>

class LogTextEdit;

// Hands the device controller's log lines to the panel's log view. The view
// is set once, on the GUI thread, before any operation can start; the calls
// come from the operation thread and the view queues them to its own.
class OtaLogAdapter : public OtaLogSink
{
public:
    void setView(LogTextEdit *view) { this->view = view; }

    void setDisplay(const OtaLogLine &line) override;
    void resetTime(bool first = false, bool last = true) override;

private:
    std::atomic<LogTextEdit *> view{nullptr};
};
