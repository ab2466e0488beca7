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

    bool verify(const std::string &keyHex) const
    {
        return platform::verifyProgramSignature(program.toStdString(), {"Vestrel", keyHex});
    }

    QTemporaryDir dir;
    TestSigningKey key;
    QString program;
    const QByteArray content = QByteArray("new program ") + QByteArray(3000, 'p');
};

TEST_F(ProgramSignatureTest, AcceptsTheTrustedKeysSignature)
{
    writeFile(program + ".sig", key.sign(content));
    EXPECT_TRUE(verify(key.publicKeyHex()));
}

TEST_F(ProgramSignatureTest, RefusesAnythingElse)
{
    TestSigningKey other;
    EXPECT_FALSE(verify(key.publicKeyHex())) << "no signature file";

    writeFile(program + ".sig", other.sign(content));
    EXPECT_FALSE(verify(key.publicKeyHex())) << "signed by another key";

    writeFile(program + ".sig", key.sign(content + "changed"));
    EXPECT_FALSE(verify(key.publicKeyHex())) << "signature of other content";

    writeFile(program + ".sig", key.sign(content).left(40));
    EXPECT_FALSE(verify(key.publicKeyHex())) << "short signature";

    writeFile(program + ".sig", key.sign(content));
    EXPECT_FALSE(verify("")) << "no key configured";
    EXPECT_FALSE(verify("zz" + key.publicKeyHex().substr(2))) << "key that is not hex";
}

} // namespace
