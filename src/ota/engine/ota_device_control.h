#pragma once

#include "ota_command_control.h"
#include "ota_device_owner.h"
#include "serial_port_ctrl.h"
#include "serial_port_find.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class LanguageControl;
class QThread;

// The front of the OTA engine: opens the dongle's port and runs one dongle
// operation at a time (RF configuration, scan, upgrade) on a thread of its
// own, logging every step and reporting to its owner.
class OtaDeviceControl
{
public:
    static constexpr int MIN_TRAN_SIZE = 1;   // bytes per packet
    static constexpr int MAX_TRAN_SIZE = 255; // bytes per packet
    // What an operator may ask for; the front ends check their inputs with these.
    static constexpr int MIN_PACK_WAIT = 1;   // packets between two pauses
    static constexpr int MAX_PACK_WAIT = 255; // packets; one byte of the firmware announcement
    static constexpr int MIN_ONCE_WAIT_MS = 0;     // ms per pause
    static constexpr int MAX_ONCE_WAIT_MS = 10000; // ms per pause
    static constexpr double MIN_SCAN_TIMEOUT = 0.0;    // s
    static constexpr double MAX_SCAN_TIMEOUT = 1000.0; // s
    static constexpr int SCAN_TIMEOUT_DECIMALS = 3;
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

    SerialPortFind find;
    SerialPortCtrl port_ctrl;
    SerialPortFind::PortList port_list;
    OtaCommandControl cmd_ctrl;
    std::atomic<bool> run_state{false};
    std::atomic<bool> stop_state{false};

    static std::pair<int, int> getTranSizesRange() { return {MIN_TRAN_SIZE, MAX_TRAN_SIZE}; }
    QStringList findPortList();
    QStringList portNames() const;
    QString getIndexPortCom(int index) const;
    QString getIndexPortName(int index) const;
    // 1 open, 0 the port cannot be opened, -1 no such port in port_list.
    int openDevice(const QString &name, const QVariant &baud);
    bool isBusy() const { return run_state.load(); }
    void setRfConfig();
    void startScanDevice();
    bool checkHaveScanDevice() const;
    bool startUpdate();
    void setStop(double timeout_s = STOP_WAIT);

    std::vector<std::uint8_t> scannedIds() const;
    // The per-request time-out of a scan that lasts scan_timeout seconds.
    static double scanRequestTimeout(double scan_timeout);

private:
    void startOperation(int mode, std::function<int()> work);
    void endThread();
    void doSetRfConfig();
    void doScanStep();
    void doStopScanStep();
    int doUpdate();
    bool doSetFwInfo(const QByteArray &image, int crc, int tran_size, int pack_wait);
    bool doUpdateFw(const QByteArray &image, int tran_size, int pack_wait);
    bool doUpdateFwCheckAndResend(const QByteArray &image, int tran_size);
    bool doSingleDeviceCheck(int crc);
    bool doUpdateOver();
    bool setWait(double wait_s);

    // Log helpers.
    QString text(const char *key) const;
    void logTitle(const char *key, LogColor color, int end);
    void logValue(const QString &label, const QString &value, LogColor color, const QString &unit = QString(),
                  bool value_bold = true);
    void logMismatch(const QString &label, const QString &value);
    void logResult(bool ok, bool stop = false, int tab_n = 1);
    void logLinkLost();
    // The port is closed or failed: no request can reach the dongle.
    bool linkLost() const;
    static QString sumText(int sum);

    OtaDeviceOwner &owner;
    OtaLogSink &log;
    const LanguageControl &language;
    QThread *home_thread;
    std::unique_ptr<QThread> thread;
    std::atomic<bool> worker_done{true};
    mutable std::mutex scan_mutex;
    std::vector<std::uint8_t> scan_ids;
};
