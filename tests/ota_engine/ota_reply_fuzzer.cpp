// Random byte streams through the head search of the serial reads and every
// reply checker of the dongle protocol. A checker must never accept a frame
// whose sum is wrong, and nothing may read outside a buffer.
#include "ota_command.h"
#include "serial_port_ctrl.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>
#include <numeric>

namespace {

bool sumValid(const OtaFrame &frame)
{
    if (frame.empty())
        return false;
    const auto sum = static_cast<std::uint8_t>(std::accumulate(frame.begin(), frame.end() - 1, 0u));
    return sum == frame.back();
}

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void searchHead(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return;
    const std::size_t head_len = std::min<std::size_t>(1 + data[0] % 3, size - 1);
    const QByteArray head(reinterpret_cast<const char *>(data + 1), static_cast<int>(head_len));
    const QByteArray stream(reinterpret_cast<const char *>(data + 1 + head_len),
                            static_cast<int>(size - 1 - head_len));
    QByteArray buffer = stream;
    if (SerialPortCtrl::seekHead(buffer, head)) {
        require(buffer.startsWith(head));
        require(stream.endsWith(buffer));
        require(stream.indexOf(head) == stream.size() - buffer.size());
    } else {
        require(buffer.size() < head.size() || head.isEmpty());
        require(!stream.contains(head));
    }
}

void judgeReplies(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return;
    const int page_num = data[0] | (data[1] & 0x0F) << 8;
    const OtaFrame reply(data + 2, data + size);
    const OtaCommand cmd;
    const bool valid = sumValid(reply);

    for (std::uint8_t code = OtaCommand::RF_SET_CMD; code <= OtaCommand::UPDATE_OVER_CMD; ++code)
        require(!cmd.checkCmdRptStatus(code, reply) || valid);
    require(!cmd.getUpdateTranRptStatus(reply) || valid);
    require(!cmd.checkUpdatedRetranRptStatus(reply) || valid);
    require(!cmd.checkAndGetScanDeviceRpt(reply, true) || valid);
    require(!cmd.checkAndGetScanDeviceRpt(reply, false) || valid);
    require(!cmd.checkVerifyRpt(reply) || valid);

    const BitMaskResult mask = cmd.checkAndGetCheckBitMaskRpt(reply, page_num);
    require(mask.status == BitMaskStatus::Unusable || valid);
    for (int index : mask.missing)
        require(index >= 0 && index < page_num);

    // Echo checks compare with what was sent: a valid frame sent, any reply.
    const OtaFrame sent = cmd.getSetFwInfoCmd(data[0], data[1], 250, 32);
    if (cmd.checkSetFwInfoRpt(reply, sent))
        require(sumValid(OtaFrame(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(sent.size()))));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    searchHead(data, size);
    judgeReplies(data, size);
    return 0;
}
