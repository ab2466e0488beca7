#pragma once

#include "ota_command.h"

#include <optional>
#include <vector>

class SerialPortCtrl;

// One dongle command as one transaction: send the request, read the one
// reply that begins with its command byte, judge it. No retries, no logging.
class OtaCommandControl
{
public:
    static constexpr double DEFAULT_TIMEOUT = 1.0; // s

    explicit OtaCommandControl(SerialPortCtrl &dev_ctrl);

    bool setRfParam(int power, int freq, const std::vector<std::uint8_t> &addr, double timeout_s = DEFAULT_TIMEOUT);
    // The packet size and the packets per pause are the settings' (the
    // settings schema gives their defaults): no default of their own here.
    bool setFwInfo(int sector_num, int crc, int trans_size, int pack_num_wait, double timeout_s = DEFAULT_TIMEOUT);
    std::optional<int> setStartScanDevice(double timeout_s = DEFAULT_TIMEOUT, bool clear = true);
    bool setStopScanDevice(double timeout_s = DEFAULT_TIMEOUT);
    bool sendUpdatedFw(int index, const QByteArray &fw_data, int size, double timeout_s = DEFAULT_TIMEOUT);
    // nullopt when sending or reading failed.
    std::optional<BitMaskResult> checkBitMask(int page_num, double timeout_s = DEFAULT_TIMEOUT);
    bool resendUpdatedFw(int index, const QByteArray &fw_data, int size, double timeout_s = DEFAULT_TIMEOUT);
    std::optional<VerifyResult> verifyUpdated(double timeout_s = DEFAULT_TIMEOUT);
    bool setUpdatedOver(double timeout_s = DEFAULT_TIMEOUT);

private:
    static constexpr int VERIFY_REPLY_LEN = 4; // command, device ID, image sum, sum

    std::optional<OtaFrame> sendAndRead(const OtaFrame &cmd_datas, int read_len, double timeout_s = DEFAULT_TIMEOUT,
                                        bool clear = true);
    bool echoed(const OtaFrame &request, double timeout_s);

    SerialPortCtrl &dev_ctrl;
    OtaCommand cmd;
};
