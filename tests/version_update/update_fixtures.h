#pragma once

#include "update_system.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>

class QMessageBox;

// Readable texts in failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// Runs the events of this thread until `done` holds or `ms` have passed.
bool waitUntil(const std::function<bool()> &done, int ms = 15000);

#ifndef Q_OS_WIN
// An Ed25519 key pair made for one test; the private half never leaves memory.
class TestSigningKey
{
public:
    TestSigningKey();
    ~TestSigningKey();
    TestSigningKey(const TestSigningKey &) = delete;
    TestSigningKey &operator=(const TestSigningKey &) = delete;

    std::string publicKeyHex() const { return public_hex_; }
    QByteArray sign(const QByteArray &message) const;

private:
    struct evp_pkey_st *key_ = nullptr;
    std::string public_hex_;
};
#endif

struct ZipEntry
{
    QString name;
    QByteArray data;
    std::uint32_t unixMode = 0100644;
    bool deflate = false;
};

// Writes a zip archive, each entry stored uncompressed unless it asks for deflate.
bool writeZip(const QString &path, const QList<ZipEntry> &entries);

// The OS as the controller sees it, with nothing started for real.
class TestUpdateSystem : public UpdateSystem
{
public:
    QString program_path;
    QStringList started_programs;
    QStringList started_scripts;
    QStringList shown_files;

    QString programPath() const override { return program_path; }
    bool startProgram(const QString &program) override
    {
        started_programs << program;
        return true;
    }
    bool startScript(const QString &script, const QString &) override
    {
        started_scripts << script;
        return true;
    }
    bool showFile(const QString &path) override
    {
        shown_files << path;
        return true;
    }
};

// Answers the message boxes that open while it lives, one scripted button
// text per box, and remembers what each box said.
class BoxAnswerer : public QObject
{
public:
    struct Box
    {
        QString title;
        QString text;
        QStringList buttons;
        bool question = false;
    };

    explicit BoxAnswerer(QStringList answers = {});

    QList<Box> boxes;
    QStringList titles() const;

private:
    void poll();

    QStringList answers_;
    QList<QPointer<QMessageBox>> handled_;
    QTimer timer_;
};
