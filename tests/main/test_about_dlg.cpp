/*
 * Checks the about dialog's texts, language choice, logo and closing by reading its child widgets,
 * which are found by object name. The shared options leave the language unset; the parameterised
 * test copies them, fills it in and compares the whole label markup, so a change to the label's
 * layout or order has to be made in the expected string too.
 */
#include "about_dlg.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const AboutDlg::Options kHelpMenuValues{QStringLiteral("Vestrel 2.4G OTA"),
                                        QStringLiteral("Vestrel 2.4G OTA V0.0.008"),
                                        QStringLiteral("2025-04-23 09:02:55"), std::nullopt};

QString labelText(const AboutDlg &dialog)
{
    // The label must exist under this name: findChild gives null otherwise, and the call would go
    // through it.
    return dialog.findChild<QLabel *>(QStringLiteral("text"))->text();
}

} // namespace

struct AboutCase
{
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char *name;
    int language;
    QString title;
    QString date;
    QString copyright;
    QString button;
};

class AboutTexts : public testing::TestWithParam<AboutCase>
{
};

TEST_P(AboutTexts, showTheToolInTheDialogsLanguage)
{
    AboutDlg::Options options = kHelpMenuValues;
    options.language = GetParam().language;
    AboutDlg dialog(nullptr, options);
    dialog.show();

    EXPECT_EQ(dialog.windowTitle(), GetParam().title);
    EXPECT_EQ(labelText(dialog),
              QStringLiteral("<b><font color=#0000FF size=5>Vestrel 2.4G OTA V0.0.008</font></b><br><br>") +
                  GetParam().copyright + GetParam().date + QStringLiteral("<b>2025-04-23 09:02:55</b>"));
    EXPECT_EQ(dialog.findChild<QPushButton *>(QStringLiteral("ok"))->text(), GetParam().button);
    EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(dialog.isVisible());
}

// 1 gives English; 0 and 7 both give Chinese, so an unknown value falls back instead of failing.
INSTANTIATE_TEST_SUITE_P(
    Languages, AboutTexts,
    testing::Values(
        AboutCase{"english", 1, QStringLiteral("About Vestrel 2.4G OTA"),
                  QStringLiteral("<br><br>Release Date: "),
                  QStringLiteral("© 2025 Vestrel Technology Co., Ltd. All rights reserved."),
                  QStringLiteral("OK")},
        AboutCase{"chinese", 0, QStringLiteral("关于 Vestrel 2.4G OTA"), QStringLiteral("<br><br>发布日期: "),
                  QStringLiteral("© 2025 Vestrel 科技有限公司 保留所有权利。"), QStringLiteral("确定")},
        AboutCase{"otherValueIsChinese", 7, QStringLiteral("关于 Vestrel 2.4G OTA"),
                  QStringLiteral("<br><br>发布日期: "),
                  QStringLiteral("© 2025 Vestrel 科技有限公司 保留所有权利。"), QStringLiteral("确定")}),
    [](const testing::TestParamInfo<AboutCase> &info) { return info.param.name; });

TEST(AboutDlg, unsetValuesKeepTheirDefaultsAndSetParamReplacesThemLater)
{
    AboutDlg dialog;
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("关于 tool"));
    EXPECT_TRUE(labelText(dialog).contains(QStringLiteral("tool V0.0.001")));
    EXPECT_TRUE(labelText(dialog).contains(QStringLiteral("<b>2024-05-21 08:56:36</b>")));

    AboutDlg::Options later;
    later.language = 1;
    later.time = QStringLiteral("2030-01-01 00:00:00");
    // Given after the first show(), so title and label must be filled again. The name stays unset
    // in these options and still reads tool.
    dialog.setParam(later);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("About tool"));
    EXPECT_TRUE(labelText(dialog).contains(QStringLiteral("<b>2030-01-01 00:00:00</b>")));
}

TEST(AboutDlg, logoIsTheInheritedWindowIconAndOkCloses)
{
    QWidget owner;
    QPixmap logo(32, 32);
    logo.fill(Qt::blue);
    // The icon is in place before the dialog is built, and the dialog itself is given none.
    owner.setWindowIcon(QIcon(logo));
    AboutDlg dialog(&owner, kHelpMenuValues);
    dialog.show();

    const QPixmap shown = dialog.findChild<QLabel *>(QStringLiteral("logo"))->pixmap(Qt::ReturnByValue);
    ASSERT_FALSE(shown.isNull());
    // A point well inside the 32 by 32 logo, away from edges that scaling could blend.
    EXPECT_EQ(shown.toImage().pixelColor(10, 10), QColor(Qt::blue));
    EXPECT_EQ(dialog.size(), QSize(AboutDlg::kWidth, AboutDlg::kHeight));

    QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("ok")), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
}
