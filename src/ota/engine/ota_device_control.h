#pragma once

#include "ota_command_control.h"
#include "ota_device_owner.h"
#include "ota_events.h"
#include "ota_log_formatter.h"
#include "serial_port_ctrl.h"
#include "serial_port_find.h"
#include "settings_schema.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class LanguageControl;
class QThread;
class VirtualSerialPort;

// The front of the OTA engine: opens the dongle's port and runs one dongle
// operation at a time (RF configuration, scan, upgrade) on a thread of its
// own. Every step is reported to the owner as typed events and, through one
// formatter, as the operator's log lines.
class OtaDeviceControl
{
public:
    // What an operator may ask for, as the settings schema defines it.
    static constexpr int MIN_TRAN_SIZE = SettingsSchema::MIN_TRAN_SIZE;
    static constexpr int MAX_TRAN_SIZE = SettingsSchema::MAX_TRAN_SIZE;
    static constexpr int MIN_PACK_WAIT = SettingsSchema::MIN_PACK_WAIT;
    static constexpr int MAX_PACK_WAIT = SettingsSchema::MAX_PACK_WAIT;
    static constexpr int MIN_ONCE_WAIT_MS = SettingsSchema::MIN_ONCE_WAIT_MS;
    static constexpr int MAX_ONCE_WAIT_MS = SettingsSchema::MAX_ONCE_WAIT_MS;
    static constexpr double MIN_SCAN_TIMEOUT = SettingsSchema::MIN_SCAN_TIMEOUT;
    static constexpr double MAX_SCAN_TIMEOUT = SettingsSchema::MAX_SCAN_TIMEOUT;
    static constexpr int SCAN_TIMEOUT_DECIMALS = SettingsSchema::SCAN_TIMEOUT_DECIMALS;
    static constexpr int MAX_PACKET_NUM = OtaCommand::MAX_PACKET_INDEX + 1;
    static constexpr double RF_SET_TIMEOUT = 0.1;    // s
    static constexpr double STOP_SCAN_TIMEOUT = 0.1; // s
    static constexpr int STOP_SCAN_TRIES = 3;
    static constexpr double SCAN_REQUEST_MIN = 0.01; // s
    static constexpr double SCAN_REQUEST_MAX = 0.1;  // s
    static constexpr double UPGRADE_TIMEOUT = 1.0;   // s, per packet and command
    static constexpr double BIT_MASK_TIMEOUT = 3.0;  // s
    static constexpr int CHECK_PASSES = 3;
    static constexpr double STOP_WAIT = 0.1; // s

    OtaDeviceControl(OtaDeviceOwner &owner, OtaLogSink &log, const LanguageControl &language,
                     SerialPortFind::Enumerator enumerator = {});
    ~OtaDeviceControl();
    OtaDeviceControl(const OtaDeviceControl &) = delete;
    OtaDeviceControl &operator=(const OtaDeviceControl &) = delete;

    static std::pair<int, int> getTranSizesRange() { return {MIN_TRAN_SIZE, MAX_TRAN_SIZE}; }
    QStringList findPortList();
    QStringList portNames() const;
    QString getIndexPortCom(int index) const;
    QString getIndexPortName(int index) const;
    // Offers an in-program port beside the system's and opens it by its name.
    void setVirtualPort(const std::shared_ptr<VirtualSerialPort> &port);
    // Opens the port of that display name in port_list.
    OtaOpenResult openDevice(const QString &name, const QVariant &baud);
    // Why the last openDevice gave CannotOpen.
    const PortOpenError &lastOpenError() const { return port_ctrl.openError(); }
    bool isPortOpen() const;
    // Closes the port when no operation runs; false (port kept) while busy.
    bool releasePort();
    bool isBusy() const { return run_state.load(); }
    void setRfConfig();
    void startScanDevice();
    bool checkHaveScanDevice() const;
    void startUpdate();
    void setStop(double timeout_s = STOP_WAIT);

    std::vector<std::uint8_t> scannedIds() const;
    // The per-request time-out of a scan that lasts scan_timeout seconds.
    static double scanRequestTimeout(double scan_timeout);

private:
    void startOperation(OtaOperation op, std::function<OtaOperationEnd()> work);
    void endThread();
    OtaOperationEnd doSetRfConfig();
    OtaOperationEnd doScan();
    OtaStageEnd doScanStep();
    void doStopScanStep();
    OtaOperationEnd doUpdate();
    OtaStageEnd doSetFwInfo(const QByteArray &image, int crc, int tran_size, int pack_wait);
    OtaStageEnd doUpdateFw(const QByteArray &image, int tran_size, int pack_wait);
    OtaStageEnd doUpdateFwCheckAndResend(const QByteArray &image, int tran_size);
    OtaStageEnd doSingleDeviceCheck(int crc);
    OtaStageEnd doUpdateOver();
    bool setWait(double wait_s);
    void requestStop();

    // Reports: the log first, then the owner.
    void stageStarted(const OtaStageStart &start);
    void stageFinished(const OtaStageEnd &end);
    void reportProgress(OtaStage stage, double max_value, double value, long long bytes_sent = 0,
                        long long bytes_total = 0);
    static OtaStageStart stageStart(OtaOperation op, OtaStage stage);
    OtaStageEnd stageEnd(OtaOperation op, OtaStage stage, bool ok, bool with_stop, OtaReason fail_reason) const;
    // How a scan or an upgrade ended, by its last stage: stopped when a stop came.
    OtaOperationEnd operationEnd(const OtaStageEnd &last) const;
    // The port is closed or failed: no request can reach the dongle.
    bool linkLost() const;
    OtaReason failReason() const;

    SerialPortFind find;
    SerialPortCtrl port_ctrl;
    SerialPortFind::PortList port_list;
    OtaCommandControl cmd_ctrl;
    std::atomic<bool> run_state{false};
    std::atomic<bool> stop_state{false};
    // Wakes a pause the moment a stop is asked for: a pause sleeps once, it
    // does not look at the flag every millisecond.
    std::mutex stop_mutex;
    std::condition_variable stop_wake;

    OtaDeviceOwner &owner;
    OtaLogFormatter formatter;
    QThread *home_thread;
    std::unique_ptr<QThread> thread;
    std::atomic<bool> worker_done{true};
    mutable std::mutex scan_mutex;
    std::vector<std::uint8_t> scan_ids;
};
