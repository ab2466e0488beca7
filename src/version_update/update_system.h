#pragma once

#include <QString>

#include <cstdint>
#include <string>

// Shows a file selected in the system's file manager.
bool showFileInManager(const QString &path);

// What the update controller asks of the operating system. The program uses
// this class as it is; tests derive from it to watch what would be started.
class UpdateSystem
{
public:
    UpdateSystem();
    virtual ~UpdateSystem() = default;

    // The running program's own full path.
    virtual QString programPath() const;
    // True when the new program carries the trusted signature, made for `version`.
    virtual bool verifyProgram(const QString &program, std::int64_t version) const;
    // The short (8.3) form of an existing path; empty where there is none.
    virtual QString shortPath(const QString &path) const;
    virtual bool startProgram(const QString &program);
    virtual bool startScript(const QString &script, const QString &workDir);
    virtual bool showFile(const QString &path);

    // The signer updates must come from; the build's settings by default.
    void setTrust(const std::string &publisher, const std::string &publicKeyHex);

private:
    std::string publisher_;
    std::string public_key_hex_;
};
