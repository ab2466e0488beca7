#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>

#include "source_tree_resources.h"

#include <gtest/gtest.h>

namespace {

// Shown sizes: 16 px in menus and buttons, 32 px in the window frame.
constexpr int kMenuSizePx = 16;
constexpr int kFrameSizePx = 32;
// Even the lightest icon (the empty ring of `blank`) covers more than this.
constexpr double kMinCoverage = 0.08;

double coverage(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int painted = 0;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            painted += qAlpha(argb.pixel(x, y)) > 0 ? 1 : 0;
    return double(painted) / (argb.width() * argb.height());
}

class IconFileTest : public testing::TestWithParam<QString>
{
protected:
    QString path() const { return sourceTreeResources().getImageRealPath(GetParam()); }
};

TEST_P(IconFileTest, HoldsAWindowsIconWithSeveralSizes)
{
    QImageReader reader(path());
    ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
    EXPECT_EQ(reader.format(), QByteArray("ico"));
    EXPECT_GE(reader.imageCount(), 2);
}

TEST_P(IconFileTest, IsDrawnAt16And32Pixels)
{
    const QIcon icon(path());
    ASSERT_FALSE(icon.isNull());
    // the program's own loader, which yields an empty icon for a missing file
    EXPECT_FALSE(sourceTreeResources().getIcon(GetParam()).pixmap(kMenuSizePx).isNull());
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

INSTANTIATE_TEST_SUITE_P(IconTable, IconFileTest, testing::ValuesIn(res_icon_name().keys()),
                         [](const testing::TestParamInfo<QString> &info) {
                             return info.param.toStdString();
                         });

}  // namespace
