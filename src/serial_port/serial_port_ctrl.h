#pragma once

#include "byte_data.h"
#include "port_open_error.h"

#include <QByteArray>
#include <QSerialPort>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QThread;
class VirtualSerialPort;
class VirtualSerialStream;

// Settings for setPort; only the fields that hold a value are applied.
struct SerialPortSettings
{
    std::optional<QString> port{};
    std::optional<QVariant> baud{}; // an integer, not text
    std::optional<QVariant> parity{}; // index 0..4 into parity_str_list
    std::optional<QVariant> dbit{}; // 5..8
    std::optional<QVariant> stop{}; // 1, 1.5 or 2
};

// One serial port: its settings, opening, sending, and reading replies by
// length or from a head byte out of a receive buffer of its own.
// Not thread-safe: one thread at a time, and that thread must own the port
// object (see moveToThread).
class SerialPortCtrl
{
public:
    static constexpr double RX_THREAD_CK_WAIT = 0.005; // s, polling interval of the reads
    static constexpr std::size_t RETIRED_PORTS_KEPT = 8;  // closed port objects kept on Windows
    static constexpr int MIN_BAUD = 110;                // bit/s
    static constexpr int MAX_BAUD = 2000000;            // bit/s
    static constexpr double DEFAULT_READ_TIMEOUT = 0.1; // s

    static const QStringList baud_str_list;
    static const QStringList parity_str_list;
    static const QStringList data_bit_str_list;
    static const QStringList stop_bit_str_list;

    SerialPortCtrl();
    ~SerialPortCtrl();
    SerialPortCtrl(const SerialPortCtrl &) = delete;
    SerialPortCtrl &operator=(const SerialPortCtrl &) = delete;

    void setPort(const SerialPortSettings &settings);
    // Values in the order asked: port (text), baud (int), parity
    // (QSerialPort::Parity), dbit (int), stop (double); unknown names skipped.
    QVariantList getPort(const QStringList &names) const;

    double calcTranTime(long long count) const;
    double byteTime() const { return byte_time; }

    static int getCustomizeBaudIndex();
    static int getBaudIndex(long long baud);
    static int getDataBitIndex(int value);
    static int getIndexDataBit(int index);
    static int getStopBitIndex(double value);
    static double getIndexStopBit(int index);

    enum class BaudCheck { Valid, NotWhole, TooLow, TooHigh };
    // Valid: a whole number inside MIN_BAUD..MAX_BAUD.
    static BaudCheck checkBaud(const QVariant &baud);
    bool checkPortName(const QString &name) const;

    bool open();
    // Why the last open() failed; kind None after a successful one.
    const PortOpenError &openError() const { return open_error; }
    void close();
    bool isOpen() const;
    // The port failed under a transfer (hung up, unplugged, I/O error) since
    // it was opened: every further request fails without waiting.
    bool linkLost() const { return link_lost; }

    bool send(const ByteData &data, bool clear = true);
    void clearRxBuffer();
    std::optional<QByteArray> read(int size, double timeout_s = DEFAULT_READ_TIMEOUT);
    std::optional<QByteArray> readAt(const ByteData &head, int size, bool include_head = true,
                                     double timeout_s = DEFAULT_READ_TIMEOUT);
    bool clearRxBufferTo(const ByteData &data, bool include_data = true);

    // Whether the port's error means the dongle can no longer be reached.
    static bool errorLosesLink(QSerialPort::SerialPortError error);

    // Drops bytes from the front of buffer until it begins with head; false
    // (leaving fewer bytes than the head) when the head is not there.
    static bool seekHead(QByteArray &buffer, const QByteArray &head);

    // Bytes taken from the port but not handed out yet.
    const QByteArray &rxBuffer() const { return rx_buffer; }

    // Hands the port object to another thread: call it on the thread that
    // owns the port now (the owner before a worker starts, the worker at its end).
    void moveToThread(QThread *thread);

    // An in-program port ("SIM") that is opened through the path it serves on.
    void setVirtualPort(std::shared_ptr<VirtualSerialPort> port);

private:
    void calcTimes();
    // Appends the bytes waiting at the port to the receive buffer; waits up
    // to wait_ms for a first byte when none is waiting. False when the port failed.
    bool takeWaiting(int wait_ms, int *taken);
    // Forgets an error an earlier pass left on the port.
    void clearPortError();
    // The real port failed or its peer hung up: nothing reaches the dongle any more.
    bool portGone() const;
    std::unique_ptr<QSerialPort> openDevice(const QString &device, PortOpenError *error) const;
    // Closes the port object after its use on another thread.
    void retire();
    // False when the port had to be opened again for this thread and could not be.
    bool portOnThisThread();
    int pollWaitMs(double remaining_s) const;

    QString port_name = QStringLiteral("COM1");
    int baud = 115200;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    int data_bits = 8;
    double stop_bits = 1;
    double byte_time = 0;

    std::unique_ptr<QSerialPort> port;
    // Windows: ports closed after another thread's use (see retire()).
    std::deque<std::unique_ptr<QSerialPort>> retired;
    QString opened_device; // what port was opened by: the COM name or the device path
    bool reopen_on_use = false; // moved to another thread since its last I/O
    // Open instead of port when the virtual port serves a stream.
    std::unique_ptr<VirtualSerialStream> stream;
    QByteArray rx_buffer;
    std::shared_ptr<VirtualSerialPort> virtual_port;
    bool link_lost = false;
    PortOpenError open_error;
};
