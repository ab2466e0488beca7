/*
 * Checks how resource names are turned into file names, relative paths, full paths and icons. The
 * tests build a ResourceControl from the two built-in name tables and then change its root, its
 * image folder or its tables. Paths are compared as text, so most tests need no resource files on
 * disk; unknown names must give empty results.
 */
#include "resource_control.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The two nullopt options leave the folders at their defaults, which show up below as res/image
// and res/file.
ResourceControl tables()
{
    return ResourceControl(ResourceControl::Options{res_icon_name(), res_file_name(), std::nullopt, std::nullopt});
}

TEST(ResourceControl, TablesHoldEveryIconAndBothGuides)
{
    EXPECT_EQ(res_icon_name().size(), 24);
    EXPECT_EQ(res_icon_name().value(QStringLiteral("dfile")), QStringLiteral("data_file.ico"));
    EXPECT_EQ(res_file_name().value(QStringLiteral("cn_doc")), QStringLiteral("VESTREL 2.4G OTA 工具用户指南.pdf"));
    EXPECT_EQ(res_file_name().value(QStringLiteral("en_doc")), QStringLiteral("vestrel 2.4g ota tool user's guide.pdf"));
}

TEST(ResourceControl, RelativePathsUseTheChosenSeparator)
{
    const ResourceControl res = tables();
    EXPECT_EQ(res.getImagePath(QStringLiteral("logo")), QStringLiteral("res/image/logo.ico"));
    // Passing false selects backslashes for the whole path, whatever platform the test runs on.
    EXPECT_EQ(res.getImagePath(QStringLiteral("logo"), false), QStringLiteral("res\\image\\logo.ico"));
    EXPECT_EQ(res.getFilePath(QStringLiteral("en_doc")), QStringLiteral("res/file/vestrel 2.4g ota tool user's guide.pdf"));
    // QString treats null and empty text as equal, so either satisfies this comparison.
    EXPECT_EQ(res.getImagePath(QStringLiteral("nothing")), QString());
    EXPECT_EQ(res.getFileRealPath(QStringLiteral("nothing")), QString());
}

TEST(ResourceControl, RealPathLiesBelowTheResourceRoot)
{
    ResourceControl res = tables();
    res.setRoot(QStringLiteral("/opt/vestrel"));
    EXPECT_EQ(res.getImageRealPath(QStringLiteral("logo")),
              QDir::toNativeSeparators(QStringLiteral("/opt/vestrel/res/image/logo.ico")));
    // A leading "./" or "/" makes no difference: both forms end up below the root, so "/icons" is
    // not taken as an absolute path.
    res.setImagePath(QStringLiteral("./icons"));
    EXPECT_EQ(res.getImageRealPath(QStringLiteral("logo")),
              QDir::toNativeSeparators(QStringLiteral("/opt/vestrel/icons/logo.ico")));
    res.setImagePath(QStringLiteral("/icons"));
    EXPECT_EQ(res.getImageRealPath(QStringLiteral("logo")),
              QDir::toNativeSeparators(QStringLiteral("/opt/vestrel/icons/logo.ico")));
}

TEST(ResourceControl, MissingIconFileGivesAnEmptyIcon)
{
    QTemporaryDir root;
    ResourceControl res = tables();
    res.setRoot(root.path());
    // The name is known but the root is an empty folder. Such an icon need only have no sizes,
    // while an unknown name must give a null icon.
    EXPECT_TRUE(res.getIcon(QStringLiteral("logo")).availableSizes().isEmpty());
    EXPECT_TRUE(res.getIcon(QStringLiteral("nothing")).isNull());
}

TEST(ResourceControl, AddResourceMergesIntoTheTables)
{
    ResourceControl res = tables();
    // The first table adds a new key and the second one replaces the file of an existing key;
    // entries not named, such as logo, stay.
    res.addResource(ResourceTable{{QStringLiteral("extra"), QStringLiteral("extra.ico")}},
                    ResourceTable{{QStringLiteral("cn_doc"), QStringLiteral("guide.pdf")}});
    EXPECT_EQ(res.getImagePath(QStringLiteral("extra")), QStringLiteral("res/image/extra.ico"));
    EXPECT_EQ(res.getImagePath(QStringLiteral("logo")), QStringLiteral("res/image/logo.ico"));
    EXPECT_EQ(res.getFilePath(QStringLiteral("cn_doc")), QStringLiteral("res/file/guide.pdf"));
}

} // namespace
