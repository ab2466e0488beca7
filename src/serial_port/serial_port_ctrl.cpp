#include "serial_port_ctrl.h"

#include "list_index.h"
#include "port_latency.h"
#include "port_name_rules.h"
#include "variant_number.h"
#include "virtual_serial_port.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <array>
#include <cmath>

#ifdef Q_OS_UNIX
#include <poll.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

constexpr std::array<QSerialPort::Parity, 5> PARITY_VALUES = {
    QSerialPort::NoParity, QSerialPort::OddParity, QSerialPort::EvenParity,
    QSerialPort::MarkParity, QSerialPort::SpaceParity};
constexpr std::array<int, 4> DATA_BIT_VALUES = {5, 6, 7, 8};
constexpr std::array<double, 3> STOP_BIT_VALUES = {1, 1.5, 2};

QSerialPort::StopBits toQtStopBits(double stop)
{
    if (stop == 1.5)
        return QSerialPort::OneAndHalfStop;
    return stop == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop;
}

// The pseudo-terminal of a hung-up peer reports POLLHUP without data, which
// QSerialPort's wait does not treat as an error; look at the handle directly.
bool peerHungUp(QSerialPort &port)
{
#ifdef Q_OS_UNIX
    pollfd pfd{static_cast<int>(port.handle()), POLLIN, 0};
    if (pfd.fd < 0)
        return true;
    if (::poll(&pfd, 1, 0) < 0)
        return false;
    return (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (pfd.revents & POLLIN) == 0;
#elif defined(Q_OS_WIN)
    // The status query of a port whose adapter is gone fails; a write to it
    // may just never end, which QSerialPort reports as a time-out.
    DWORD errors = 0;
    COMSTAT status{};
    return ::ClearCommError(reinterpret_cast<HANDLE>(port.handle()), &errors, &status) == 0;
#else
    Q_UNUSED(port)
    return false;
#endif
}

} // namespace

const QStringList SerialPortCtrl::baud_str_list = {
    QStringLiteral("110"), QStringLiteral("300"), QStringLiteral("600"), QStringLiteral("1200"),
    QStringLiteral("2400"), QStringLiteral("4800"), QStringLiteral("9600"), QStringLiteral("14400"),
    QStringLiteral("19200"), QStringLiteral("38400"), QStringLiteral("56000"), QStringLiteral("115200"),
    QStringLiteral("128000"), QStringLiteral("230400"), QStringLiteral("256000"), QStringLiteral("460800"),
    QStringLiteral("921600"), QStringLiteral("1000000"), QStringLiteral("2000000"), QStringLiteral("Customize")};
const QStringList SerialPortCtrl::parity_str_list = {
    QStringLiteral("NONE"), QStringLiteral("ODD"), QStringLiteral("EVEN"), QStringLiteral("MARK"), QStringLiteral("SPACE")};
const QStringList SerialPortCtrl::data_bit_str_list = {
    QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8")};
const QStringList SerialPortCtrl::stop_bit_str_list = {
    QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")};

SerialPortCtrl::SerialPortCtrl()
{
    calcTimes();
}

SerialPortCtrl::~SerialPortCtrl()
{
    close();
}

void SerialPortCtrl::setPort(const SerialPortSettings &settings)
{
    bool any = false;
    if (settings.port) {
        any = true;
        if (checkPortName(*settings.port))
            port_name = *settings.port;
    }
    if (settings.baud) {
        any = true;
        if (checkBaud(*settings.baud) == BaudCheck::Valid)
            baud = settings.baud->toInt();
    }
    if (settings.parity) {
        any = true;
        const QVariant &v = *settings.parity;
        if (isWholeNumberVariant(v)) {
            const qlonglong index = v.toLongLong();
            if (index >= 0 && index < static_cast<qlonglong>(PARITY_VALUES.size()))
                parity = PARITY_VALUES[static_cast<size_t>(index)];
        }
    }
    if (settings.dbit) {
        any = true;
        const QVariant &v = *settings.dbit;
        if (isWholeNumberVariant(v) && getDataBitIndex(v.toInt()) >= 0 && v.toLongLong() == v.toInt())
            data_bits = v.toInt();
    }
    if (settings.stop) {
        any = true;
        const QVariant &v = *settings.stop;
        if (isNumberVariant(v) && getStopBitIndex(v.toDouble()) >= 0)
            stop_bits = v.toDouble();
    }
    if (any)
        calcTimes();
}

QVariantList SerialPortCtrl::getPort(const QStringList &names) const
{
    QVariantList values;
    for (const QString &name : names) {
        if (name == QLatin1String("port"))
            values.append(port_name);
        else if (name == QLatin1String("baud"))
            values.append(baud);
        else if (name == QLatin1String("parity"))
            values.append(QVariant::fromValue(parity));
        else if (name == QLatin1String("dbit"))
            values.append(data_bits);
        else if (name == QLatin1String("stop"))
            values.append(stop_bits);
    }
    return values;
}

void SerialPortCtrl::calcTimes()
{
    // Start bit, data bits, stop bits and the parity bit when there is one.
    const double bits = data_bits + stop_bits + 1 + (parity == QSerialPort::NoParity ? 0 : 1);
    byte_time = bits / baud;
}

double SerialPortCtrl::calcTranTime(long long count) const
{
    return count > 0 ? byte_time * static_cast<double>(count) : 0.0;
}

int SerialPortCtrl::getCustomizeBaudIndex()
{
    return baud_str_list.size() - 1;
}

int SerialPortCtrl::getBaudIndex(long long baud_rate)
{
    const int index = baud_str_list.indexOf(QString::number(baud_rate));
    return index < 0 ? getCustomizeBaudIndex() : index;
}

int SerialPortCtrl::getDataBitIndex(int value)
{
    return indexIn(DATA_BIT_VALUES, value, -1);
}

int SerialPortCtrl::getIndexDataBit(int index)
{
    return valueAt(DATA_BIT_VALUES, index, 0);
}

int SerialPortCtrl::getStopBitIndex(double value)
{
    return indexIn(STOP_BIT_VALUES, value, -1);
}

double SerialPortCtrl::getIndexStopBit(int index)
{
    return valueAt(STOP_BIT_VALUES, index, 0.0);
}

SerialPortCtrl::BaudCheck SerialPortCtrl::checkBaud(const QVariant &baud_rate)
{
    if (!isWholeNumberVariant(baud_rate))
        return BaudCheck::NotWhole;
    const qlonglong value = baud_rate.toLongLong();
    if (value < MIN_BAUD)
        return BaudCheck::TooLow;
    if (value > MAX_BAUD)
        return BaudCheck::TooHigh;
    return BaudCheck::Valid;
}

bool SerialPortCtrl::checkPortName(const QString &name) const
{
    if (virtual_port && name == virtual_port->portName())
        return true;
    return PortNameRules::portNumber(name).has_value();
}

bool SerialPortCtrl::open()
{
    close();
    open_error = PortOpenError{};
    open_error.device = port_name;
    QString device = port_name;
    if (virtual_port && port_name == virtual_port->portName()) {
        stream = virtual_port->openStream();
        if (stream) {
            rx_buffer.clear();
            return true;
        }
        device = virtual_port->devicePath();
        if (device.isEmpty()) {
            open_error.kind = PortOpenFailure::Other;
            return false;
        }
    }
    port = openDevice(device, &open_error);
    if (!port)
        return false;
    opened_device = device;
    reopen_on_use = false;
    rx_buffer.clear();
    link_lost = false;
    return true;
}

std::unique_ptr<QSerialPort> SerialPortCtrl::openDevice(const QString &device, PortOpenError *error) const
{
    auto opened = std::make_unique<QSerialPort>();
    opened->setPortName(device);
    if (!opened->setBaudRate(baud) || !opened->setDataBits(static_cast<QSerialPort::DataBits>(data_bits))
        || !opened->setParity(parity) || !opened->setStopBits(toQtStopBits(stop_bits))
        || !opened->setFlowControl(QSerialPort::NoFlowControl) || !opened->open(QIODevice::ReadWrite)) {
        *error = PortOpenErrors::classify(device, opened->error(), opened->errorString());
        return nullptr;
    }
    // Each packet waits for a short reply: have the adapter pass it on at
    // once where its driver can (not a pseudo-terminal, not Windows).
    PortLatency::setLowLatency(*opened);
    return opened;
}

bool SerialPortCtrl::portOnThisThread()
{
#ifdef Q_OS_WIN
    // Windows runs the completion of a port's overlapped reads on the thread
    // that started them, and cancels them when that thread ends: a port that
    // an earlier worker used would never read again. Opened afresh on the
    // thread that uses it now; the driver's unread input goes with the old handle.
    if (!reopen_on_use)
        return true;
    reopen_on_use = false;
    retire();
    PortOpenError error;
    port = openDevice(opened_device, &error);
    if (!port) {
        link_lost = true;
        return false;
    }
#endif
    return true;
}

void SerialPortCtrl::retire()
{
    port->close();
#ifdef Q_OS_WIN
    // A read the earlier thread left pending may still be completed into the
    // closed port object (seen under Wine: the heap corrupted, now and then,
    // when it was freed at once): kept a while, until that has long happened.
    retired.push_back(std::move(port));
    while (retired.size() > RETIRED_PORTS_KEPT)
        retired.pop_front();
#endif
    port.reset();
}

void SerialPortCtrl::close()
{
    stream.reset();
    if (!port)
        return;
    if (reopen_on_use)
        retire();
    else
        port->close();
    port.reset();
    link_lost = false;
}

bool SerialPortCtrl::isOpen() const
{
    return stream || (port && port->isOpen());
}

bool SerialPortCtrl::send(const ByteData &data, bool clear)
{
    if (!isOpen() || !data.isValid())
        return false;
    if (clear)
        clearRxBuffer();
    const QByteArray &bytes = data.bytes();
    if (bytes.isEmpty())
        return true;
    if (stream)
        return stream->write(bytes);
    if (!portOnThisThread())
        return false;
    // An error left from an earlier pass must not be taken for this write's.
    clearPortError();
    if (port->write(bytes) < 0) {
        link_lost = true;
        return false;
    }
    // Hand the bytes to the driver now instead of at the next event loop
    // pass: flush() writes without polling first, the wait covers a full driver.
    port->flush();
    while (port->bytesToWrite() > 0) {
        if (!port->waitForBytesWritten(1000)) {
            link_lost = portGone();
            return false;
        }
    }
    // A peer that went while nothing was sent (a pause) fails the write with
    // EIO; the bytes are gone and so is the dongle.
    if (portGone()) {
        link_lost = true;
        return false;
    }
    return true;
}

bool SerialPortCtrl::errorLosesLink(QSerialPort::SerialPortError error)
{
    // A time-out is an answer that did not come; an unsupported request (the
    // modem-line queries of Wine and of some drivers) leaves the link as it was.
    return error != QSerialPort::NoError && error != QSerialPort::TimeoutError
           && error != QSerialPort::UnsupportedOperationError;
}

void SerialPortCtrl::clearPortError()
{
    // Only when set: clearing translates the "No error" text and signals it,
    // three times a packet on the hot path.
    if (port->error() != QSerialPort::NoError)
        port->clearError();
}

bool SerialPortCtrl::portGone() const
{
    if (!port || !port->isOpen())
        return true;
    return errorLosesLink(port->error()) || peerHungUp(*port);
}

void SerialPortCtrl::clearRxBuffer()
{
    if (stream) {
        stream->clearInput();
    } else if (isOpen() && portOnThisThread()) {
        // Drops both the driver's input and what QSerialPort already buffered.
        port->clear(QSerialPort::Input);
        port->readAll();
        clearPortError();
    }
    rx_buffer.clear();
}

bool SerialPortCtrl::takeWaiting(int wait_ms, int *taken)
{
    *taken = 0;
    if (!isOpen())
        return false;
    if (stream) {
        const int before = rx_buffer.size();
        const bool alive = stream->read(rx_buffer, wait_ms);
        *taken = rx_buffer.size() - before;
        return alive;
    }
    if (!portOnThisThread())
        return false;
    clearPortError();
    if (port->bytesAvailable() == 0 && !port->waitForReadyRead(wait_ms) && portGone()) {
        link_lost = true;
        return false;
    }
    if (!port->isOpen()) {
        link_lost = true;
        return false;
    }
    const QByteArray got = port->readAll();
    rx_buffer.append(got);
    *taken = got.size();
    return true;
}

int SerialPortCtrl::pollWaitMs(double remaining_s) const
{
    const double wait_s = std::min(RX_THREAD_CK_WAIT, std::max(remaining_s, 0.0));
    return std::max(1, static_cast<int>(std::ceil(wait_s * 1000)));
}

std::optional<QByteArray> SerialPortCtrl::read(int size, double timeout_s)
{
    if (!isOpen() || size <= 0 || timeout_s < 0)
        return std::nullopt;
    if (rx_buffer.size() >= size) {
        const QByteArray out = rx_buffer.left(size);
        rx_buffer.remove(0, size);
        return out;
    }
    QElapsedTimer clock;
    clock.start();
    int taken = 0;
    bool fetched_any = false;
    for (;;) {
        // A pass that brought nothing waits for the next byte instead of sleeping blindly.
        const double remaining = timeout_s - clock.nsecsElapsed() / 1e9;
        if (!takeWaiting(fetched_any ? 0 : pollWaitMs(remaining), &taken))
            return std::nullopt;
        fetched_any = taken > 0;
        if (rx_buffer.size() >= size) {
            const QByteArray out = rx_buffer.left(size);
            rx_buffer.remove(0, size);
            return out;
        }
        if (clock.nsecsElapsed() / 1e9 >= timeout_s)
            return std::nullopt;
    }
}

std::optional<QByteArray> SerialPortCtrl::readAt(const ByteData &head_data, int size, bool include_head,
                                                 double timeout_s)
{
    if (!isOpen() || !head_data.isValid() || timeout_s < 0)
        return std::nullopt;
    const QByteArray &head = head_data.bytes();
    if (head.size() > size)
        return std::nullopt;
    bool found = head.isEmpty();
    QElapsedTimer clock;
    clock.start();
    int taken = 0;
    // The reply is rarely there already: the first pass waits for its first byte.
    bool fetched_any = false;
    bool timed_out = false;
    for (;;) {
        if (found) {
            if (include_head && rx_buffer.size() >= size) {
                const QByteArray out = rx_buffer.left(size);
                rx_buffer.remove(0, size);
                return out;
            }
            if (!include_head && rx_buffer.size() >= head.size() + size) {
                const QByteArray out = rx_buffer.mid(head.size(), size);
                rx_buffer.remove(0, head.size() + size);
                return out;
            }
        } else {
            // A head found now is handed out at once when its reply is complete.
            found = seekHead(rx_buffer, head);
            if (found)
                continue;
        }
        // The time-out is judged after the hand-out, so bytes of the last pass still count.
        if (timed_out)
            return std::nullopt;
        const double remaining = timeout_s - clock.nsecsElapsed() / 1e9;
        if (!takeWaiting(fetched_any ? 0 : pollWaitMs(remaining), &taken))
            return std::nullopt;
        fetched_any = taken > 0;
        timed_out = clock.nsecsElapsed() / 1e9 >= timeout_s;
    }
}

bool SerialPortCtrl::clearRxBufferTo(const ByteData &data, bool include_data)
{
    if (!isOpen() || !data.isValid() || data.bytes().isEmpty())
        return false;
    const QByteArray &marker = data.bytes();
    if (rx_buffer.size() < marker.size()) {
        int taken = 0;
        takeWaiting(0, &taken);
    }
    if (!seekHead(rx_buffer, marker))
        return false;
    if (include_data)
        rx_buffer.remove(0, marker.size());
    return true;
}

bool SerialPortCtrl::seekHead(QByteArray &buffer, const QByteArray &head)
{
    // Bytes ahead of the head are dropped; a tail shorter than the head stays.
    while (buffer.size() >= head.size()) {
        if (buffer.startsWith(head))
            return true;
        buffer.remove(0, 1);
    }
    return false;
}

void SerialPortCtrl::moveToThread(QThread *thread)
{
    if (!port)
        return;
    port->moveToThread(thread);
    reopen_on_use = true;
}

void SerialPortCtrl::setVirtualPort(std::shared_ptr<VirtualSerialPort> port_)
{
    virtual_port = std::move(port_);
}
