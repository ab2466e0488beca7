/*
 * Builds the release history as a JSON array, one object per release with its notes in two
 * languages and two download addresses. The notes are written out here, while both addresses are
 * derived from the release number and the download site in the build settings. A new release is
 * one more call at the end, which keeps the list oldest first.
 */
#include "version_logs.h"

#include "vestrel_build_settings.h"

#include <string>

namespace {

using Json = nlohmann::ordered_json;

// The version as the download site names its packages: V0.0.003.
Json entry(const std::string &number, Json log_cn, Json log_en)
{
    const std::string site = vestrel::build::kDownloadSite;
    // For 0.0.003 the stem ends in /Vestrel_2.4G_OTA_V0.0.003; the two packages differ only in
    // what follows it.
    const std::string stem = site + "/Vestrel_2.4G_OTA_V" + number;
    // Each inner pair starts with a string, so the braces make an object, and ordered_json keeps
    // its keys in this order.
    return Json{{"version", "Vestrel 2.4G OTA V" + number},
                {"log_cn", std::move(log_cn)},
                {"log_en", std::move(log_en)},
                {"url", stem + ".zip"},
                {"pack_url", stem + "_pack.zip"}};
}

} // namespace

Json version_logs()
{
    return Json::array({
        entry("0.0.003", {"1、初始稳定版本。"}, {"1.Initial stable version."}),
        entry("0.0.004",
              {"1、优化界面显示。", "2、按照新通讯协议修改 OTA 升级通讯。", "3、更新帮助文档。"},
              {"1.Optimize the interface display.",
               "2.Modify OTA upgrade communication according to the new communication protocol.",
               "3.Update the help document."}),
        entry("0.0.005",
              {"1、菜单栏帮助菜单，添加 OTA Dongle 固件程序下载链接。", "2、更新帮助文档。"},
              {"1.Add OTA Dongle firmware program download link to the help menu in the menu bar.",
               "2.Update the help document."}),
        entry("0.0.006",
              {"1、添加帮助菜单版本日志显示，并支持下载历史版本功能。", "2、更新帮助文档。"},
              {"1. Add help menu version log display and support download historical version "
               "function.",
               "2. Update the help document."}),
        entry("0.0.007", {"1、修改发射功率范围为 -10 ~ 7 dbm"},
              {"1.Modify the transmission power range to -10 ~ 7 dbm"}),
        entry("0.0.008", {"1、修复执行设置配置与开始扫描设备问题执行无效问题。"},
              {"1.Fix the problem that the execution of setting configuration and starting to "
               "scan the device is invalid."}),
    });
}
