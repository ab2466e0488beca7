#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

// Shown sizes: 16 px in menus and buttons, 32 px in the window frame.
constexpr int kMenuSizePx = 16;
constexpr int kFrameSizePx = 32;
// Even the lightest icon (the empty ring of `blank`) covers more than this.
constexpr double kMinCoverage = 0.08;

// The icon table of the resources: every file the program may ask for.
const char *const kIconFiles[] = {
    "blank.ico",   "chip.ico",     "close.ico",   "data_file.ico", "edit_file.ico",
    "file.ico",    "help_file.ico", "language.ico", "load.ico",     "open.ico",
    "ota.ico",     "param.ico",    "program.ico", "prohibit.ico",  "remove.ico",
    "run.ico",     "save_cfg.ico", "sel.ico",     "select.ico",    "setting.ico",
    "start.ico",   "unselect.ico", "warn.ico",    "logo.ico",
};

QString iconPath(const char *name)
{
    return QStringLiteral(VESTREL_RES_DIR "/image/") + QLatin1String(name);
}

double coverage(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int painted = 0;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            painted += qAlpha(argb.pixel(x, y)) > 0 ? 1 : 0;
    return double(painted) / (argb.width() * argb.height());
}

class IconFileTest : public testing::TestWithParam<const char *>
{
};

TEST_P(IconFileTest, HoldsAWindowsIconWithSeveralSizes)
{
    QImageReader reader(iconPath(GetParam()));
    ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
    EXPECT_EQ(reader.format(), QByteArray("ico"));
    EXPECT_GE(reader.imageCount(), 2);
}

TEST_P(IconFileTest, IsDrawnAt16And32Pixels)
{
    const QIcon icon(iconPath(GetParam()));
    ASSERT_FALSE(icon.isNull());
    for (int size : {kMenuSizePx, kFrameSizePx}) {
        SCOPED_TRACE(size);
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size)));
        const QPixmap pixmap = icon.pixmap(size, size);
        ASSERT_FALSE(pixmap.isNull());
        EXPECT_EQ(pixmap.size(), QSize(size, size));
        const QImage image = pixmap.toImage();
        EXPECT_GT(coverage(image), kMinCoverage);
        // a transparent border keeps neighbouring icons apart
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(IconTable, IconFileTest, testing::ValuesIn(kIconFiles),
                         [](const testing::TestParamInfo<const char *> &info) {
                             std::string name = info.param;
                             for (char &c : name)
                                 if (c == '.' || c == '-')
                                     c = '_';
                             return name;
                         });

}  // namespace
