/*
 * Checks when platform::verifyProgramSignature accepts a program file. The fixture writes the
 * program into a temporary folder; the tests then put a signature beside it, in a file named after
 * the program plus .sig, and call verify with a hex key and a version. What a valid signature
 * covers is message(): the version's prefix followed by the program's bytes.
 */
#include "update_fixtures.h"
#include "update_os.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class ProgramSignatureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_FALSE(key.publicKeyHex().empty());
        program = QDir(dir.path()).filePath(QStringLiteral("Vestrel 2.4G OTA"));
        writeFile(program, content);
    }

    bool verify(const std::string &keyHex, std::int64_t version = kVersion) const
    {
        return platform::verifyProgramSignature(program.toStdString(), {"Vestrel", keyHex}, version);
    }

    // What a release signs: the version's prefix, then the program.
    static QByteArray message(const QByteArray &program, std::int64_t version = kVersion)
    {
        return QByteArray::fromStdString(platform::signedMessagePrefix(version)) + program;
    }

    // Larger than 32 bits can hold (4294967295 at most), so the version has to stay 64 bits wide
    // from the prefix to the check.
    static constexpr std::int64_t kVersion = 99999999999;

    QTemporaryDir dir;
    TestSigningKey key;
    QString program;
    const QByteArray content = QByteArray("new program ") + QByteArray(3000, 'p');
};

TEST_F(ProgramSignatureTest, AcceptsTheTrustedKeysSignatureOfTheAnnouncedVersion)
{
    EXPECT_EQ(platform::signedMessagePrefix(9000), "Vestrel2_4gOTA version=9000\n");
    writeFile(program + ".sig", key.sign(message(content)));
    EXPECT_TRUE(verify(key.publicKeyHex()));
}

TEST_F(ProgramSignatureTest, RefusesAnythingElse)
{
    TestSigningKey other;
    EXPECT_FALSE(verify(key.publicKeyHex())) << "no signature file";

    // From here on each write replaces the same .sig and leaves the program alone, so the
    // missing-file check had to come first.
    writeFile(program + ".sig", other.sign(message(content)));
    EXPECT_FALSE(verify(key.publicKeyHex())) << "signed by another key";

    writeFile(program + ".sig", key.sign(message(content + "changed")));
    EXPECT_FALSE(verify(key.publicKeyHex())) << "signature of other content";

    writeFile(program + ".sig", key.sign(message(content)).left(40));
    EXPECT_FALSE(verify(key.publicKeyHex())) << "short signature";

    // 1 << 20 puts 1048576 bytes behind a signature that is valid by itself, so a check of the
    // leading bytes alone would accept it.
    writeFile(program + ".sig", key.sign(message(content)) + QByteArray(1 << 20, 's'));
    EXPECT_FALSE(verify(key.publicKeyHex())) << "a valid signature with more behind it";

    writeFile(program + ".sig", key.sign(content));
    EXPECT_FALSE(verify(key.publicKeyHex())) << "the program's bytes alone";

    writeFile(program + ".sig", key.sign(message(content, 8000)));
    EXPECT_FALSE(verify(key.publicKeyHex())) << "an older build's signature under a newer number";
    EXPECT_TRUE(verify(key.publicKeyHex(), 8000)) << "the same signature for the version it was made for";

    // A valid signature is put back, so the two refusals below can come just from the key. The
    // second key swaps its first two digits for zz and so keeps its length.
    writeFile(program + ".sig", key.sign(message(content)));
    EXPECT_FALSE(verify("")) << "no key configured";
    EXPECT_FALSE(verify("zz" + key.publicKeyHex().substr(2))) << "key that is not hex";
}

} // namespace
