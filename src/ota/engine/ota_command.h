#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

using OtaFrame = std::vector<std::uint8_t>;

// Answer to the bit-mask query.
enum class BitMaskStatus {
    Unusable,   // the reply is not a bit mask of that many packets
    Complete,   // every packet arrived; count says how many
    Missing     // missing holds the indices of the packets that did not
};

struct BitMaskResult
{
    BitMaskStatus status = BitMaskStatus::Unusable;
    int count = 0;
    std::vector<int> missing;
};

// Answer to the verify query: the device's ID and its image sum.
struct VerifyResult
{
    std::vector<std::uint8_t> values; // at most two: device ID, image sum
};

// Builds the dongle's request frames and judges its replies. A frame is the
// command byte, the payload and the low 8 bits of the sum of both.
class OtaCommand
{
public:
    static constexpr int STATUS_REPLY_LEN = 3;      // bytes: command, status, sum
    static constexpr int MAX_PACKET_INDEX = 0xFFFF; // the index travels in 2 bytes
    static constexpr int MAX_SECTOR_NUM = 0xFF;     // the sector count travels in 1 byte

    OtaFrame getSetRfParamCmd(int power, int freq, const std::vector<std::uint8_t> &addr) const;
    OtaFrame getSetFwInfoCmd(int sector_num, int crc, int trans_size, int pack_num_wait) const;
    OtaFrame getSetScanDeviceCmd(bool sw) const;
    OtaFrame getUpdateTranCmd(int index, const QByteArray &datas, int size) const;
    OtaFrame getUpdatedRetranCmd(int index, const QByteArray &datas, int size) const;
    OtaFrame getCheckBitMaskCmd() const;
    OtaFrame getVerifyCmd() const;
    OtaFrame getUpdatedOverCmd() const;

    int getCmdRptStatusLen() const { return STATUS_REPLY_LEN; }
    int getRxCheckBitMaskLen(int page_num) const { return getCheckBitMaskNum(page_num) + 2; }

    bool checkCmdRptStatus(std::uint8_t cmd, const OtaFrame &reply) const;
    bool getUpdateTranRptStatus(const OtaFrame &reply) const;
    bool checkUpdatedRetranRptStatus(const OtaFrame &reply) const;
    bool checkSetRfParamRpt(const OtaFrame &reply, const OtaFrame &sent) const;
    bool checkSetFwInfoRpt(const OtaFrame &reply, const OtaFrame &sent) const;
    bool checkUpdatedOverRpt(const OtaFrame &reply, const OtaFrame &sent) const;
    // Start: the device ID; stop: 0.
    std::optional<int> checkAndGetScanDeviceRpt(const OtaFrame &reply, bool sw) const;
    BitMaskResult checkAndGetCheckBitMaskRpt(const OtaFrame &reply, int page_num) const;
    std::optional<VerifyResult> checkVerifyRpt(const OtaFrame &reply) const;

    static std::uint8_t calcCrc(const std::uint8_t *data, std::size_t len);
    static std::uint8_t calcCrc(const QByteArray &data);

    static constexpr std::uint8_t RF_SET_CMD = 0x10;
    static constexpr std::uint8_t OTA_FW_INFO_CMD = 0x11;
    static constexpr std::uint8_t SCAN_DEVICE_CMD = 0x12;
    static constexpr std::uint8_t OTA_TRAN_CMD = 0x13;
    static constexpr std::uint8_t CHECK_BIT_MASK_CMD = 0x14;
    static constexpr std::uint8_t OTA_RETRAN_CMD = 0x15;
    static constexpr std::uint8_t GET_VERIFY_CMD = 0x16;
    static constexpr std::uint8_t UPDATE_OVER_CMD = 0x17;

private:
    OtaFrame buildPacket(std::uint8_t cmd, const OtaFrame &payload) const;
    OtaFrame buildDataPacket(std::uint8_t cmd, int index, const QByteArray &datas, int size) const;
    std::optional<OtaFrame> checkPacket(const OtaFrame &frame) const;
    std::optional<OtaFrame> checkAndGetCmdDatas(std::uint8_t cmd, const OtaFrame &frame) const;
    bool checkSetAndRptSame(const OtaFrame &reply, const OtaFrame &sent) const;
    int getCheckBitMaskNum(int page_num) const { return page_num > 0 ? (page_num + 7) / 8 : 0; }

    const OtaFrame check_info{0x4F, 0x54, 0x41}; // "OTA", marks a scan request and its replies
};
