#pragma once

#include <QString>

// The tool's identity: display name, settings file name, version number and
// the address of the update query.
class Version
{
public:
    static constexpr int kUpdatePort = 8383;

    // The update server's host is a build setting; tests point it at a
    // loopback port of their own.
    Version();
    explicit Version(const QString &update_host, int update_port = kUpdatePort);

    const QString name = QStringLiteral("Vestrel 2.4G OTA");
    const QString config_file_name = QStringLiteral("Vestrel 2.4G OTA.temp");
    const int version = 8000;
    const QString tool_name;
    const QString update_http_url;
    const QString tool_build_time;

    // 8000 reads 0.0.008; -1 means this record's own number.
    QString calcVersionStr(int version = -1) const;
    QString getName(int version = -1, const QString &fmt = {}) const;
};
