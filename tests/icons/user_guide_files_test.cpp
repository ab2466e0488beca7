#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include "source_tree_resources.h"

#include <gtest/gtest.h>

namespace {

struct GuideCase
{
    const char *name;         // test name
    const char *key;          // document table key
    const char *title;        // PDF title
    const char *phrase;       // text that must come out of the PDF as text
    const char *cjkPhrase;    // CJK text that must come out as text
};

// The shortest guide still needs its cover, contents and fifteen sections.
constexpr int kMinPages = 6;

const GuideCase kGuides[] = {
    {"Chinese", "cn_doc", "VESTREL 2.4G OTA 工具用户指南",
     "Ctrl+Alt+O", "工具用户指南"},
    {"English", "en_doc", "Vestrel 2.4G OTA Tool User's Guide",
     "Troubleshooting", "简体中文"},
};

QString guidePath(const GuideCase &guide)
{
    return sourceTreeResources().getFileRealPath(QString::fromUtf8(guide.key));
}

// Runs a poppler tool on the guide; empty output when it fails.
QString poppler(const char *program, const QStringList &args)
{
    QProcess process;
    process.start(QString::fromUtf8(program), args);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

class UserGuideFileTest : public testing::TestWithParam<GuideCase>
{
};

TEST_P(UserGuideFileTest, IsAPdfWithItsTitleAndPages)
{
    QFile file(guidePath(GetParam()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    EXPECT_TRUE(file.read(5) == "%PDF-");

    const QString info = poppler(VESTREL_PDFINFO, {guidePath(GetParam())});
    ASSERT_FALSE(info.isEmpty()) << "pdfinfo cannot open the guide";
    const auto field = [&info](const char *name) {
        const QRegularExpression re(QStringLiteral("^%1:\\s+(.*)$").arg(QLatin1String(name)),
                                    QRegularExpression::MultilineOption);
        return re.match(info).captured(1).trimmed();
    };
    EXPECT_GE(field("Pages").toInt(), kMinPages) << info.toStdString();
    EXPECT_EQ(field("Title"), QString::fromUtf8(GetParam().title));
}

TEST_P(UserGuideFileTest, EmbedsEveryFontAndTheCjkFont)
{
    const QString fonts = poppler(VESTREL_PDFFONTS, {guidePath(GetParam())});
    // two header lines, then one line per font with its emb column
    const QStringList lines = fonts.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2);
    ASSERT_FALSE(lines.isEmpty()) << "pdffonts cannot open the guide";
    bool cjkEmbedded = false;
    for (const QString &line : lines) {
        const QStringList cols = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        ASSERT_GE(cols.size(), 7) << line.toStdString();
        const QString emb = cols[cols.size() - 5];
        EXPECT_EQ(emb, QStringLiteral("yes")) << line.toStdString();
        cjkEmbedded = cjkEmbedded || (cols[0].contains(QStringLiteral("CJK")) && emb == QLatin1String("yes"));
    }
    EXPECT_TRUE(cjkEmbedded) << fonts.toStdString();
}

TEST_P(UserGuideFileTest, KeepsItsTextSearchable)
{
    const QString text = poppler(VESTREL_PDFTOTEXT, {guidePath(GetParam()), QStringLiteral("-")});
    ASSERT_FALSE(text.isEmpty()) << "pdftotext cannot read the guide";
    EXPECT_TRUE(text.contains(QString::fromUtf8(GetParam().phrase)));
    // shared radical glyphs must come out as the ideographs, not as radicals
    EXPECT_TRUE(text.contains(QString::fromUtf8(GetParam().cjkPhrase)));
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("[\\x{2E80}-\\x{2FDF}]"))));
}

INSTANTIATE_TEST_SUITE_P(DocumentTable, UserGuideFileTest, testing::ValuesIn(kGuides),
                         [](const testing::TestParamInfo<GuideCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
