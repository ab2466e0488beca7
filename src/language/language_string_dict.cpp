/*
 * Turns a constant array of rows into a JSON object that maps each key to a list of two texts. The
 * position in that list is the language index: 0 is Chinese and 1 is English, the same order as
 * LanguageControl::defaultNames. LanguageControl::load refuses a table whose rows and names differ
 * in length, so another language needs a member in the row type, a value in the list built below
 * and a name in defaultNames, all together.
 */
#include "language_string_dict.h"

namespace {

// One row of the table. The members are plain pointers to string literals, which lets the whole
// array be a compile-time constant. All three must be given: a row written with two strings still
// compiles but leaves the last pointer null, and a JSON string cannot be built from that. The
// literals have to be UTF-8 in the built program, because LanguageControl decodes them with
// QString::fromStdString.
struct Entry
{
    // Matched exactly, case included. After a key is renamed here, getStr returns an empty string
    // to callers that still use the old one. Keep keys unique: a second row with the same key
    // would replace the texts of the first without any message.
    const char *key;
    // Text for language index 0. Where a row contains %1, the mark that QString::arg fills in,
    // both languages contain it; keep it in both when editing, or the inserted value is lost in
    // one of them.
    const char *zh;
    // Text for language index 1.
    const char *en;
};

// Texts are shown exactly as written, full-width punctuation included.
constexpr Entry kEntries[] = {
    {"file", "文件", "File"},
    {"open", "打开", "Open"},
    {"save", "保存", "Save"},
    {"exit", "退出", "Exit"},
    {"view", "显示", "View"},
    {"language", "语言", "Language"},
    {"help", "帮助", "Help"},
    {"help_doc", "查看帮助文档", "Viewing the Help Document"},
    {"ck_update", "检测版本更新", "Check Update"},
    {"dld_dongle_fw", "下载 QL205x Dongle 固件", "Download QL205x Dongle Firmware"},
    {"about", "关于", "About"},
    {"version_log", "版本日志", "Version Log"},
    {"open_success", "打开成功！", "Opened successfully!"},
    {"open_fail", "打开失败！", "Failed to open!"},
    {"cfg_err", "配置文件格式不对，或无配置信息！", "Configuration file format is wrong, or no configuration information"},
    {"save_success", "保存成功！", "Saved successfully!"},
    {"save_fail", "保存失败！", "Save failed!"},
    {"open_save_ask", "是否要打开查看文件所在位置？", "Do you want to open it to see where the file is located?"},
    {"open_run_ask", "是否要打开的文件查看？", "Do you want to open the file to view?"},
    {"ok", "确定", "Ok"},
    {"cancel", "取消", "Cancel"},
    {"copyright", "© 2025 Vestrel 科技有限公司 保留所有权利。", "© 2025 Vestrel Technology Co., Ltd. All rights reserved."},
    {"release_date", "发布日期", "Release Date"},
    {"cur_version", "当前版本", "Current Version"},
    {"server_version", "服务器版本", "Server Version"},
    {"cking_update", "正在检测版本更新...", "Checking for version updates..."},
    {"ck_update_fail", "检测版本更新失败！", "Check for version updates failed!"},
    {"v_download", "下载", "Download"},
    {"have_download", "已下载", "Downloaded"},
    {"v_dld_success", "下载成功！", "Download succeeded!"},
    {"v_dld_fail", "下载失败！", "Download failed!"},
    {"v_update", "升级", "Update"},
    {"del_old_ask", "是否删除老版本？", "Delete the old version?"},
    {"unzip_fail", "解压失败！", "Unzip failed!"},
    {"sr_set", "串口设置", "Serial port settings"},
    {"sr_port", "串口号", "Serial port"},
    {"sr_baud", "波特率", "Baud"},
    {"pg_set", "程序设置", "Program Settings"},
    {"load_pg", "加载程序", "Load program"},
    {"sector_size", "扇区大小", "Sector size"},
    {"pg_size", "程序大小", "Program size"},
    {"pg_align_size", "扇区对齐大小", "Sector alignment size"},
    {"sector_num", "扇区数量", "Sector number"},
    {"rf_param_set", "RF 参数设置", "RF Parameter Settings"},
    {"tx_power", "发射功率", "Transmit power"},
    {"freq", "频率", "Frequency"},
    {"addr", "地址", "Address"},
    {"open_con", "启动连接", "Activate Link"},
    {"close_con", "关闭连接", "Close Link"},
    {"set_cfg", "设置配置", "Set Configuration"},
    {"open_scan", "开始扫描", "Open Scan"},
    {"scaning", "扫描中 ...", "Scanning ..."},
    {"scan_mode", "扫描模式", "Scan Mode"},
    {"single_dev", "单设备", "Single Device"},
    {"multi_dev", "多设备", "Multi-Device"},
    {"up_tran_size", "升级传输包数据大小", "Upgrade the transmission packet data size"},
    {"once_wait_pack", "每次等待间隔包数", "Number of packets in each waiting interval"},
    {"once_wait", "每次等待时间", "Time per wait"},
    {"scan_timeout", "扫描设备超时时间", "Scan device timeout"},
    {"start_up", "开始升级", "Start Upgrade"},
    {"stop_up", "停止升级", "Stop Upgrade"},
    {"clear_log", "清除日志", "Clear Log"},
    {"log_to_file", "日志保存到文件", "Log save to file"},
    {"ready", "就绪！", "Ready!"},
    {"busy", "忙！", "Busy!"},
    {"sr_no_sel", "未选择串口，请先选择串口！", "Do not select the serial port, please select the serial port!"},
    {"sr_openf", "打开串口失败，该串口被占用或无法打开，请重新设置串口号再试！", "Failed to open the serial port, the serial port is occupied or cannot be opened, please reset the serial port number and try again!"},
    {"load_err", "加载程序失败！", "Failed to load the program!"},
    {"pg_file_err", "程序文件打开失败，或无程序信息！", "Program file opened failure, or no program information!"},
    {"no_load_pg", "未加载程序文件!", "No program file loaded!"},
    {"no_scan_dev", "未扫描到设备，请先扫描设备后再试！", "No device was scanned, please scan the device first and try again!"},
    {"pg_reload_err", "程序文件打开失败，或程序文件已不存在！", "Program file opened failure, or the program file does not exist!"},
    {"set_save_dir", "设置日志保存目录", "Set the log storage directory"},
    {"ask_set_save_dir", "是否要设置保存目录？", "Do you want to set the save directory?"},
    {"success", "成功！", "Success!"},
    {"fail", "失败！", "Failure!"},
    {"stop", "停止", "Stop"},
    {"stop_scan", "停止扫描", "Stop Scan"},
    {"scan_dev_num", "扫描到的设备数量", "Number of devices scanned"},
    {"dev_id", "设备ID", "Device ID"},
    {"rpt_dev_id", "回复设备ID", "Reply device ID"},
    {"set_fw_info", "设置固件信息", "Set Firmware Information"},
    {"resend", "重发数据", "Resend"},
    {"up_verify", "升级验证", "Upgrade Verification"},
    {"single_ck", "单设备升级验证", "Single device upgrade verification"},
    {"verify_err", "验证失败！", "Verification failed!"},
    {"update_over", "升级结束", "End of upgrade"},
    {"link_lost", "串口连接已断开！", "The serial link was lost!"},
    {"fw_too_large", "固件超出协议范围（最多255个扇区、65536个数据包）！",
     "The firmware does not fit the protocol (at most 255 sectors and 65536 packets)!"},
    {"port_busy", "串口正被其他程序使用。", "The port is used by another program."},
    {"port_denied", "没有打开此串口的权限。", "Permission denied."},
    {"port_group", "设备属于用户组 %1。", "The device belongs to the group '%1'."},
    {"port_group_hint", "将当前用户加入该组：sudo usermod -aG %1 \"$USER\"，然后重新登录。",
     "Add yourself to it with: sudo usermod -aG %1 \"$USER\", then log in again."},
    {"port_missing", "串口已不存在。", "The port no longer exists."},
    {"port_failed", "系统提示：%1", "The system says: %1"},
    // The command line's own messages.
    {"cli_no_scan_dev", "扫描时间内没有设备应答", "No device answered the scan"},
};

} // namespace

// Each call builds a new object and hands it to the caller, who may change it without affecting
// later calls.
nlohmann::ordered_json language_string_dict()
{
    // The ordered type keeps the keys in the order of the array, whereas plain nlohmann::json
    // would sort them by name.
    nlohmann::ordered_json table = nlohmann::ordered_json::object();
    // The braces make a JSON array of two strings: the first row becomes "file": ["文件", "File"],
    // so getStr("file") gives "File" in mode 1.
    for (const Entry &e : kEntries)
        table[e.key] = {e.zh, e.en};
    return table;
}
