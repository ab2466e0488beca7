/*
 * Builds the request frames of the scan and upgrade commands and judges the replies to them,
 * without touching the port. Requests pass through buildPacket, which puts the command byte in
 * front and the sum behind. Replies with content of their own go through checkPacket, which
 * verifies and strips the sum, while echoes are compared byte for byte with the frame that was
 * sent. Nothing is remembered between calls, so the caller hands in the sent frame or the packet
 * count that a reply belongs to.
 */
#include "ota_command.h"

#include <algorithm>
#include <numeric>

// Frames are sized once and filled in place: GCC 12 at -O3 misreads a
// vector that grows by push_back or insert as writing out of bounds.
OtaFrame OtaCommand::buildPacket(std::uint8_t cmd, const OtaFrame &payload) const
{
    // An empty payload is valid: the verify query becomes 0x16 0x16, because the sum of a single
    // byte is that byte.
    OtaFrame frame(payload.size() + 2);
    frame.front() = cmd;
    std::copy(payload.begin(), payload.end(), frame.begin() + 1);
    frame.back() = calcCrc(frame.data(), frame.size() - 1);
    return frame;
}

std::uint8_t OtaCommand::calcCrc(const std::uint8_t *data, std::size_t len)
{
    // The sum runs in unsigned int and the cast keeps its low 8 bits: 0xFF + 0x02 = 0x101 gives
    // 0x01. No bytes give 0.
    return static_cast<std::uint8_t>(std::accumulate(data, data + len, 0u));
}

std::uint8_t OtaCommand::calcCrc(const QByteArray &data)
{
    return calcCrc(reinterpret_cast<const std::uint8_t *>(data.constData()), static_cast<std::size_t>(data.size()));
}

OtaFrame OtaCommand::getSetRfParamCmd(int power, int freq, const std::vector<std::uint8_t> &addr) const
{
    OtaFrame payload(3 + addr.size());
    // A negative power travels as two's complement, so -6 is sent as 0xFA.
    payload[0] = static_cast<std::uint8_t>(power & 0xFF);
    // High byte first: 2402 is 0x0962 and travels as 0x09 0x62.
    payload[1] = static_cast<std::uint8_t>((freq >> 8) & 0xFF);
    payload[2] = static_cast<std::uint8_t>(freq & 0xFF);
    std::copy(addr.begin(), addr.end(), payload.begin() + 3);
    return buildPacket(RF_SET_CMD, payload);
}

OtaFrame OtaCommand::getSetFwInfoCmd(int sector_num, int crc, int trans_size, int pack_num_wait) const
{
    // Each field keeps only its low 8 bits, so 256 sectors would travel as 0. The caller checks
    // the ranges beforehand.
    return buildPacket(OTA_FW_INFO_CMD,
                       {static_cast<std::uint8_t>(sector_num & 0xFF), static_cast<std::uint8_t>(crc & 0xFF),
                        static_cast<std::uint8_t>(trans_size & 0xFF), static_cast<std::uint8_t>(pack_num_wait & 0xFF)});
}

OtaFrame OtaCommand::getSetScanDeviceCmd(bool sw) const
{
    if (!sw)
        return buildPacket(SCAN_DEVICE_CMD, {0x00});
    // The start request is 0x12 0x01 0x4F 0x54 0x41 0xF7: command, switch, marker and sum.
    OtaFrame payload(1 + check_info.size());
    payload.front() = 0x01;
    std::copy(check_info.begin(), check_info.end(), payload.begin() + 1);
    return buildPacket(SCAN_DEVICE_CMD, payload);
}

// The payload is the index, high byte first, and then exactly `size` data bytes, so that all
// packets of a transfer are equally long. Data beyond `size` is left out, and a negative size
// counts as 0.
OtaFrame OtaCommand::buildDataPacket(std::uint8_t cmd, int index, const QByteArray &datas, int size) const
{
    const int data_len = std::max(size, 0);
    OtaFrame payload;
    payload.reserve(2 + static_cast<std::size_t>(data_len));
    payload.push_back(static_cast<std::uint8_t>((index >> 8) & 0xFF));
    payload.push_back(static_cast<std::uint8_t>(index & 0xFF));
    // The last packet is filled with 0xFF up to the packet size.
    for (int i = 0; i < data_len; ++i)
        payload.push_back(i < datas.size() ? static_cast<std::uint8_t>(datas.at(i)) : 0xFF);
    return buildPacket(cmd, payload);
}

OtaFrame OtaCommand::getUpdateTranCmd(int index, const QByteArray &datas, int size) const
{
    return buildDataPacket(OTA_TRAN_CMD, index, datas, size);
}

OtaFrame OtaCommand::getUpdatedRetranCmd(int index, const QByteArray &datas, int size) const
{
    return buildDataPacket(OTA_RETRAN_CMD, index, datas, size);
}

OtaFrame OtaCommand::getCheckBitMaskCmd() const
{
    return buildPacket(CHECK_BIT_MASK_CMD, {});
}

OtaFrame OtaCommand::getVerifyCmd() const
{
    return buildPacket(GET_VERIFY_CMD, {});
}

OtaFrame OtaCommand::getUpdatedOverCmd() const
{
    return buildPacket(UPDATE_OVER_CMD, {});
}

// Returns the frame without its sum byte. A lone 0x00 passes with an empty body, so callers test
// the size before they read from the result.
std::optional<OtaFrame> OtaCommand::checkPacket(const OtaFrame &frame) const
{
    if (frame.empty())
        return std::nullopt;
    if (calcCrc(frame.data(), frame.size() - 1) != frame.back())
        return std::nullopt;
    return OtaFrame(frame.begin(), frame.end() - 1);
}

std::optional<OtaFrame> OtaCommand::checkAndGetCmdDatas(std::uint8_t cmd, const OtaFrame &frame) const
{
    const auto body = checkPacket(frame);
    if (!body || body->empty() || body->front() != cmd)
        return std::nullopt;
    return OtaFrame(body->begin() + 1, body->end());
}

bool OtaCommand::checkCmdRptStatus(std::uint8_t cmd, const OtaFrame &reply) const
{
    const auto body = checkPacket(reply);
    // The comparison is exact, so a longer reply fails too. For command 0x13 the accepted frame is
    // 0x13 0x00 0x13.
    return body && *body == OtaFrame{cmd, 0x00};
}

bool OtaCommand::getUpdateTranRptStatus(const OtaFrame &reply) const
{
    return checkCmdRptStatus(OTA_TRAN_CMD, reply);
}

bool OtaCommand::checkUpdatedRetranRptStatus(const OtaFrame &reply) const
{
    return checkCmdRptStatus(OTA_RETRAN_CMD, reply);
}

bool OtaCommand::checkSetAndRptSame(const OtaFrame &reply, const OtaFrame &sent) const
{
    // The sum needs no check of its own, since it is the last byte of `sent`. The size test comes
    // first because std::equal reads as many bytes of the reply as were sent.
    return reply.size() >= sent.size() && std::equal(sent.begin(), sent.end(), reply.begin());
}

bool OtaCommand::checkSetRfParamRpt(const OtaFrame &reply, const OtaFrame &sent) const
{
    return checkSetAndRptSame(reply, sent);
}

bool OtaCommand::checkSetFwInfoRpt(const OtaFrame &reply, const OtaFrame &sent) const
{
    return checkSetAndRptSame(reply, sent);
}

bool OtaCommand::checkUpdatedOverRpt(const OtaFrame &reply, const OtaFrame &sent) const
{
    return checkSetAndRptSame(reply, sent);
}

std::optional<int> OtaCommand::checkAndGetScanDeviceRpt(const OtaFrame &reply, bool sw) const
{
    const auto body = checkPacket(reply);
    if (!body)
        return std::nullopt;
    if (sw) {
        // A start reply repeats the request up to its sum and then carries the device ID, so the
        // body must be longer than this prefix.
        OtaFrame prefix{SCAN_DEVICE_CMD, 0x01};
        prefix.insert(prefix.end(), check_info.begin(), check_info.end());
        if (body->size() <= prefix.size() || !std::equal(prefix.begin(), prefix.end(), body->begin()))
            return std::nullopt;
        return (*body)[prefix.size()];
    }
    if (body->size() < 2 || (*body)[0] != SCAN_DEVICE_CMD || (*body)[1] != 0x00)
        return std::nullopt;
    return 0;
}

BitMaskResult OtaCommand::checkAndGetCheckBitMaskRpt(const OtaFrame &reply, int page_num) const
{
    BitMaskResult result;
    const auto payload = checkAndGetCmdDatas(CHECK_BIT_MASK_CMD, reply);
    const int mask_num = getCheckBitMaskNum(page_num);
    // A mask that is too short keeps the default status Unusable, and the loop below stays within
    // the payload. Ten packets need two bytes.
    if (!payload || static_cast<int>(payload->size()) < mask_num)
        return result;
    for (int index = 0; index < page_num; ++index) {
        // Bits count from the lowest: packet 10 is bit 2 of byte 1, and a 0 there means that it
        // did not arrive.
        if (((*payload)[static_cast<std::size_t>(index / 8)] >> (index % 8) & 1) == 0)
            result.missing.push_back(index);
    }
    if (result.missing.empty()) {
        result.status = BitMaskStatus::Complete;
        result.count = page_num;
    } else {
        result.status = BitMaskStatus::Missing;
    }
    return result;
}

std::optional<VerifyResult> OtaCommand::checkVerifyRpt(const OtaFrame &reply) const
{
    const auto payload = checkAndGetCmdDatas(GET_VERIFY_CMD, reply);
    if (!payload || payload->empty())
        return std::nullopt;
    VerifyResult result;
    // A payload of one byte gives only one value, so the caller checks the size before reading the
    // second.
    result.values.assign(payload->begin(), payload->begin() + std::min<std::size_t>(2, payload->size()));
    return result;
}
