/*
 * Runs each dongle command as a synchronous exchange on the serial port. The public methods let
 * OtaCommand build the request, call sendAndRead with the reply length they expect, and give the
 * bytes that came back to OtaCommand for judgement. A failed send and a failed read look the same
 * to the caller, who has to ask the port for the cause.
 */
#include "ota_command_control.h"

#include "byte_data.h"
#include "serial_port_ctrl.h"

// Only a reference to the port is kept, so the port must outlive this object.
OtaCommandControl::OtaCommandControl(SerialPortCtrl &dev_ctrl_) : dev_ctrl(dev_ctrl_) {}

std::optional<OtaFrame> OtaCommandControl::sendAndRead(const OtaFrame &cmd_datas, int read_len, double timeout_s,
                                                       bool clear)
{
    // The test for an empty request also protects front() below, which supplies the byte the reply
    // has to begin with.
    if (cmd_datas.empty() || !dev_ctrl.send(ByteData(cmd_datas), clear))
        return std::nullopt;
    const auto reply = dev_ctrl.readAt(QByteArray(1, static_cast<char>(cmd_datas.front())), read_len, true, timeout_s);
    if (!reply)
        return std::nullopt;
    return toByteList(*reply);
}

bool OtaCommandControl::echoed(const OtaFrame &request, double timeout_s)
{
    // An echo is as long as its request. The check compares whole frames and looks at no
    // particular command, so it serves all echoed commands.
    const auto reply = sendAndRead(request, static_cast<int>(request.size()), timeout_s);
    return reply && cmd.checkSetRfParamRpt(*reply, request);
}

bool OtaCommandControl::setRfParam(int power, int freq, const std::vector<std::uint8_t> &addr, double timeout_s)
{
    return echoed(cmd.getSetRfParamCmd(power, freq, addr), timeout_s);
}

bool OtaCommandControl::setFwInfo(int sector_num, int crc, int trans_size, int pack_num_wait, double timeout_s)
{
    return echoed(cmd.getSetFwInfoCmd(sector_num, crc, trans_size, pack_num_wait), timeout_s);
}

std::optional<int> OtaCommandControl::setStartScanDevice(double timeout_s, bool clear)
{
    const OtaFrame request = cmd.getSetScanDeviceCmd(true);
    // The reply has one byte more than the request, the device ID: 6 bytes go out and 7 are
    // expected.
    const auto reply = sendAndRead(request, static_cast<int>(request.size()) + 1, timeout_s, clear);
    if (!reply)
        return std::nullopt;
    return cmd.checkAndGetScanDeviceRpt(*reply, true);
}

bool OtaCommandControl::setStopScanDevice(double timeout_s)
{
    const OtaFrame request = cmd.getSetScanDeviceCmd(false);
    const auto reply = sendAndRead(request, static_cast<int>(request.size()), timeout_s);
    return reply && cmd.checkAndGetScanDeviceRpt(*reply, false).has_value();
}

bool OtaCommandControl::sendUpdatedFw(int index, const QByteArray &fw_data, int size, double timeout_s)
{
    const auto reply = sendAndRead(cmd.getUpdateTranCmd(index, fw_data, size), cmd.getCmdRptStatusLen(), timeout_s);
    return reply && cmd.getUpdateTranRptStatus(*reply);
}

std::optional<BitMaskResult> OtaCommandControl::checkBitMask(int page_num, double timeout_s)
{
    // The length follows from the packet count: 10 packets need 2 mask bytes, which makes 4 with
    // command and sum.
    const auto reply = sendAndRead(cmd.getCheckBitMaskCmd(), cmd.getRxCheckBitMaskLen(page_num), timeout_s);
    if (!reply)
        return std::nullopt;
    // A reply that arrived but cannot be used comes back with status Unusable, not as nullopt.
    return cmd.checkAndGetCheckBitMaskRpt(*reply, page_num);
}

bool OtaCommandControl::resendUpdatedFw(int index, const QByteArray &fw_data, int size, double timeout_s)
{
    const auto reply = sendAndRead(cmd.getUpdatedRetranCmd(index, fw_data, size), cmd.getCmdRptStatusLen(), timeout_s);
    return reply && cmd.checkUpdatedRetranRptStatus(*reply);
}

std::optional<VerifyResult> OtaCommandControl::verifyUpdated(double timeout_s)
{
    const auto reply = sendAndRead(cmd.getVerifyCmd(), VERIFY_REPLY_LEN, timeout_s);
    if (!reply)
        return std::nullopt;
    return cmd.checkVerifyRpt(*reply);
}

bool OtaCommandControl::setUpdatedOver(double timeout_s)
{
    return echoed(cmd.getUpdatedOverCmd(), timeout_s);
}
