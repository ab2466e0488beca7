#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

// The built vestrel-ota-cli, run as a separate process.
struct CliRun
{
    int exit_code = -1;
    QString out;
    QString err;

    // Every stdout line as a JSON object; a line that is not one fails the test.
    QList<QJsonObject> jsonLines() const
    {
        QList<QJsonObject> lines;
        for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
            EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
            EXPECT_TRUE(doc.isObject()) << line.toStdString();
            lines.append(doc.object());
        }
        return lines;
    }

    QJsonObject result() const
    {
        const QList<QJsonObject> lines = jsonLines();
        return lines.isEmpty() ? QJsonObject() : lines.back();
    }
};

inline QString cliPath()
{
    return QStringLiteral(VESTREL_CLI_PATH);
}

inline CliRun runCli(const QStringList &args, int timeout_ms = 60000)
{
    QProcess process;
    // Text mode: a console program's "\r\n" on Windows reads as "\n".
    process.start(cliPath(), args, QIODevice::ReadWrite | QIODevice::Text);
    CliRun run;
    if (!process.waitForStarted(10000) || !process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "vestrel-ota-cli did not finish: " << args.join(QLatin1Char(' ')).toStdString();
        return run;
    }
    run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}
