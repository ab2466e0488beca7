#include "ota_cli_control.h"

#include "cli_event_queue.h"
#include "language_control.h"
#include "ota_device_control.h"
#include "ota_session.h"
#include "port_name_rules.h"

#include <QFileInfo>
#include <QSerialPort>

#include <algorithm>

namespace {

const QString STATUS_SUCCESS = QStringLiteral("success");
const QString STATUS_FAILURE = QStringLiteral("failure");
const QString STATUS_STOPPED = QStringLiteral("stopped");
const QString STATUS_PORT_ERROR = QStringLiteral("port_error");

// Why a port that exists cannot be opened, in the system's words.
QString openFailureReason(const QString &device, int baud)
{
    QSerialPort probe(device);
    probe.setBaudRate(baud);
    if (probe.open(QIODevice::ReadWrite)) {
        probe.close();
        return QStringLiteral("the port could not be opened at %1 bit/s").arg(baud);
    }
    return probe.errorString();
}

QString dialoutHint()
{
#ifdef Q_OS_LINUX
    return QStringLiteral("hint: on Linux, serial ports belong to the group 'dialout'; if access is denied, "
                          "add yourself with 'sudo usermod -aG dialout $USER', then log in again.");
#else
    return {};
#endif
}

} // namespace

OtaCliControl::OtaCliControl(CliCommand command_, const CliRunValues &values_, const LanguageControl &language_,
                             CliLogPrinter &printer_, CliEventQueue &queue_, QObject *parent)
    : QObject(parent), command(command_), values(values_), language(language_), printer(printer_), queue(queue_),
      dev_ctrl(std::make_unique<OtaDeviceControl>(*this, printer_, language_, enumeratorWith(values_.port))),
      session(std::make_unique<OtaSession>(*dev_ctrl, program))
{
}

OtaCliControl::~OtaCliControl() = default;

SerialPortFind::Enumerator OtaCliControl::enumeratorWith(const QString &port)
{
    return [port] {
        QList<SerialPortInfoEntry> ports = SerialPortFind::systemPorts();
#ifdef Q_OS_WIN
        Q_UNUSED(port)
#else
        const bool listed = std::any_of(ports.begin(), ports.end(),
                                        [&](const SerialPortInfoEntry &e) { return e.device_name == port; });
        if (!listed && PortNameRules::portNumber(port) && QFileInfo::exists(port)) {
            QString short_name = port;
            short_name.remove(0, static_cast<int>(std::char_traits<char>::length("/dev/")));
            ports.append({port, short_name, QString()});
        }
#endif
        return ports;
    };
}

QString OtaCliControl::text(const char *key) const
{
    return language.getStr(QLatin1String(key));
}

void OtaCliControl::start()
{
    if (command == CliCommand::Upgrade) {
        program.pg.setSector(values.sector);
        if (!program.pg.load(values.image)) {
            finish(CliExit::FAILURE, STATUS_FAILURE, QStringLiteral("load_pg"),
                   QStringLiteral("%1 %2 (%3)").arg(text("load_err"), text("pg_file_err"), values.image));
            return;
        }
    }
    printer.startView();
    openPort();
}

bool OtaCliControl::openPort()
{
    const QStringList names = dev_ctrl->findPortList();
    // --port takes a display name or a device name; the engine opens by display name.
    int index = names.indexOf(values.port);
    if (index < 0) {
        for (int i = 0; i < names.size() && index < 0; ++i) {
            if (dev_ctrl->getIndexPortCom(i) == values.port)
                index = i;
        }
    }
    if (index < 0) {
        finish(CliExit::PORT_ERROR, STATUS_PORT_ERROR, QString(),
               QStringLiteral("%1: no such port is present (see '%2 ports')")
                   .arg(values.port, QLatin1String(CliArgParser::PROGRAM)));
        return false;
    }
    const QString name = names.at(index);
    const OtaOpenResult opened = session->openAndConfigure(name, values.baud);
    if (opened == OtaOpenResult::Opened)
        return true;
    const QString device = dev_ctrl->getIndexPortCom(index);
    const bool cannot_open = opened == OtaOpenResult::CannotOpen;
    finish(CliExit::PORT_ERROR, STATUS_PORT_ERROR, QString(),
           QStringLiteral("%1: %2").arg(device, cannot_open ? openFailureReason(device, values.baud)
                                                            : QStringLiteral("no such port is present")),
           cannot_open ? dialoutHint() : QString());
    return false;
}

void OtaCliControl::stop()
{
    if (done)
        return;
    stop_requested = true;
    session->stop();
}

void OtaCliControl::operationFinished(const OtaOperationEnd &end)
{
    queue.post([this, end] { onOver(end); });
}

void OtaCliControl::progress(const OtaProgress &p)
{
    printer.setProgress(p);
}

QString OtaCliControl::getScanModeStr() const
{
    return text(values.scan_mode == 1 ? "multi_dev" : "single_dev");
}

void OtaCliControl::onOver(const OtaOperationEnd &end)
{
    if (done)
        return;
    switch (end.operation) {
    case OtaOperation::Config:
        afterConfig(end);
        break;
    case OtaOperation::Scan:
        afterScan(end);
        break;
    case OtaOperation::Upgrade:
        afterUpgrade(end);
        break;
    }
}

void OtaCliControl::afterConfig(const OtaOperationEnd &end)
{
    if (stop_requested) {
        finish(CliExit::STOPPED, STATUS_STOPPED, end.stage);
        return;
    }
    if (end.result != OtaResult::Success) {
        finish(CliExit::FAILURE, STATUS_FAILURE, end.stage,
               QStringLiteral("the dongle did not confirm the RF configuration"));
        return;
    }
    if (command == CliCommand::Config) {
        finish(CliExit::SUCCESS, STATUS_SUCCESS, std::nullopt);
        return;
    }
    session->startScan();
}

void OtaCliControl::afterScan(const OtaOperationEnd &end)
{
    if (stop_requested) {
        finish(CliExit::STOPPED, STATUS_STOPPED, end.stage);
        return;
    }
    if (end.devices.empty()) {
        finish(CliExit::FAILURE, STATUS_FAILURE, end.stage, text("no_scan_dev"));
        return;
    }
    if (command == CliCommand::Scan) {
        finish(CliExit::SUCCESS, STATUS_SUCCESS, std::nullopt);
        return;
    }
    // The image must still be the one loaded, as the panel checks before it starts.
    if (session->startUpgrade() != OtaUpgradeCheck::Allowed) {
        finish(CliExit::FAILURE, STATUS_FAILURE, QStringLiteral("load_pg"),
               QStringLiteral("%1 (%2)").arg(text("pg_reload_err"), values.image));
    }
}

void OtaCliControl::afterUpgrade(const OtaOperationEnd &end)
{
    switch (end.result) {
    case OtaResult::Success:
        finish(CliExit::SUCCESS, STATUS_SUCCESS, std::nullopt);
        break;
    case OtaResult::Stopped:
        finish(CliExit::STOPPED, STATUS_STOPPED, end.stage);
        break;
    case OtaResult::Failure:
        finish(CliExit::FAILURE, STATUS_FAILURE, end.stage);
        break;
    }
}

void OtaCliControl::finish(int exit_code, const QString &status, const std::optional<OtaStage> &stage,
                           const QString &message)
{
    finish(exit_code, status, stage ? QString::fromLatin1(OtaCodes::stageKey(*stage)) : QString(), message);
}

void OtaCliControl::finish(int exit_code, const QString &status, const QString &stage_key, const QString &message,
                           const QString &hint)
{
    done = true;
    CliResult result;
    result.command = CliArgParser::commandName(command);
    result.exit_code = exit_code;
    result.status = status;
    result.stage_key = stage_key;
    result.message = message;
    result.hint = hint;
    for (std::uint8_t id : dev_ctrl->scannedIds())
        result.devices.push_back(id);
    printer.printResult(result);
    emit finished(exit_code);
}
