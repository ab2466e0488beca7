#pragma once

#include "ota_events.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

class OtaProgramControl;

// What the device controller needs of its owner (the OTA panel). The values
// are read by the operation thread when a step needs them; the owner replaces
// each as a whole and hands the reports on to its GUI thread. The owner
// hears the typed reports of OtaEventListener, each just after its log lines
// were written; they are the engine's only reports.
class OtaDeviceOwner : public OtaEventListener
{
public:
    virtual ~OtaDeviceOwner() = default;

    virtual int rf_power() const = 0;                    // dBm
    virtual int rf_freq() const = 0;                     // MHz
    virtual std::vector<std::uint8_t> rf_addr() const = 0; // 4 bytes
    virtual int scan_mode() const = 0;                   // 0 single device, 1 multi-device
    virtual double scan_timeout() const = 0;             // s
    virtual int tran_size() const = 0;                   // bytes per packet
    virtual int pack_wait() const = 0;                   // packets between two pauses
    virtual int once_wait_ms() const = 0;                // ms per pause
    virtual OtaProgramControl &pg_ctrl() = 0;

    virtual QString getScanModeStr() const = 0;
};

struct LogColor
{
    int r = 0;
    int g = 0;
    int b = 0;
    bool operator==(const LogColor &o) const { return r == o.r && g == o.g && b == o.b; }
    bool operator!=(const LogColor &o) const { return !(*this == o); }
};

// One log line: text pieces with their styles; a style list shorter than the
// texts leaves the remaining pieces at the defaults (size 10, black, plain).
// Stage and role say what the line is, so that no reader has to guess it
// from sizes, colours or words.
struct OtaLogLine
{
    enum class Role { Title, Detail, Result, Separator };

    static constexpr int END_USED_TIME = 1;
    static constexpr int END_TOTAL_TIME = 2;
    static constexpr int END_USED_TIME_RESET = 4;
    static constexpr int END_TOTAL_TIME_RESET = 8;

    QStringList texts;
    std::vector<int> sizes;
    std::vector<std::optional<LogColor>> fg_colors;
    std::vector<std::optional<LogColor>> pg_colors;
    std::vector<bool> bolds;
    std::vector<bool> udlines;
    std::vector<bool> italics;
    int tab_n = 0;
    bool clear = false;
    int end = 0;
    bool h_lf = false;
    int e_lf_n = 0;
    std::optional<OtaStage> stage;
    Role role = Role::Detail;
};

// Where the device controller writes its log: the panel's log view, through
// an adapter. Called from the operation thread.
class OtaLogSink
{
public:
    virtual ~OtaLogSink() = default;
    virtual void setDisplay(const OtaLogLine &line) = 0;
    virtual void resetTime(bool first = false, bool last = true) = 0;
};
