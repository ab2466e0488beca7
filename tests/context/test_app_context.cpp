/*
 * Checks how the global context turns a stored language setting into a working language. Each row
 * is loaded into gol().face_cfg, then init() sets the mode from it and makes the texts available.
 * The order first_init(), loadFromFile(), init() matters, since a text looked up before init()
 * comes back empty.
 */
#include "app_context.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct StoredLanguage
{
    const char *name;
    const char *file;
    int mode;
    const char *fileText;
};

class ContextInit : public testing::TestWithParam<StoredLanguage>
{
};

TEST_P(ContextInit, AppliesUsableModesAndStartsWithAnyOther)
{
    AppContext::first_init(qobject_cast<QApplication *>(QCoreApplication::instance()));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.temp"));
    // A row without text makes no file, so the load finds nothing at the path. Its result is not
    // checked, because init() has to succeed either way.
    if (*GetParam().file) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(GetParam().file);
    }
    gol().face_cfg.loadFromFile(path);

    EXPECT_TRUE(gol().init());
    EXPECT_EQ(gol().language.getMode(), GetParam().mode);
    EXPECT_EQ(gol().language.getStr(QStringLiteral("file")), QString::fromUtf8(GetParam().fileText));
}

// Stored values 7, "en" and null are not usable modes and end in mode 0, like a missing file.
INSTANTIATE_TEST_SUITE_P(
    Table, ContextInit,
    testing::Values(StoredLanguage{"english", R"({"language": 1})", 1, "File"},
                    StoredLanguage{"chinese", R"({"language": 0})", 0, "文件"},
                    StoredLanguage{"no_file", "", 0, "文件"},
                    StoredLanguage{"seven", R"({"language": 7})", 0, "文件"},
                    StoredLanguage{"text", R"({"language": "en"})", 0, "文件"},
                    StoredLanguage{"null", R"({"language": null})", 0, "文件"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AppContext, FirstInitFillsEveryServiceButTheMainWindow)
{
    AppContext::first_init(qobject_cast<QApplication *>(QCoreApplication::instance()));
    // Also fails if the test program runs a plain QCoreApplication, because qobject_cast then
    // gives null.
    EXPECT_EQ(gol().main_app, QCoreApplication::instance());
    EXPECT_EQ(gol().main_dlg, nullptr);
    ASSERT_NE(gol().fun, nullptr);
    EXPECT_EQ(gol().version.tool_name, QStringLiteral("Vestrel 2.4G OTA V0.0.008"));
    EXPECT_EQ(gol().res.getImagePath(QStringLiteral("logo")), QStringLiteral("res/image/logo.ico"));
    // No table before init: every text is empty.
    EXPECT_EQ(gol().language.getStr(QStringLiteral("file")), QString());
}

} // namespace
