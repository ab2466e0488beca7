/*
 * Checks the version history dialog through the document its text browser holds: the order of the
 * versions, their links and formatting, and what a click does. Two helpers walk the document's
 * blocks and fragments to collect links and version names. The parameterised test runs the
 * built-in table in two pairings of language and mode; the others use a table with bad entries and
 * a click caught by a recording opener.
 */
#include "version_log_dialog.h"
#include "version_logs.h"
#include "vestrel_build_settings.h"

#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct Link
{
    QString href;
    QString text;
};

// Collects the links in document order, so that the nth link can be compared with the nth table
// entry. A fragment is a run of text in one format, so a link formatted in two ways would count
// twice.
std::vector<Link> links(const QTextDocument *document)
{
    std::vector<Link> found;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().isAnchor())
                found.push_back({fragment.charFormat().anchorHref(), fragment.text()});
        }
    }
    return found;
}

// The characters of the version names, as formatted in the document.
std::vector<QTextCharFormat> versionFormats(const QTextDocument *document)
{
    std::vector<QTextCharFormat> formats;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().text().startsWith(QStringLiteral("Vestrel 2.4G OTA V")))
                formats.push_back(it.fragment().charFormat());
        }
    }
    return formats;
}

} // namespace

// The language and mode go to the dialog; address is the table key whose value the links must
// carry in that mode. The name ends up in the test's name, so it may hold only letters, digits and
// underscores.
struct HistoryCase
{
    const char *name;
    int language;
    int mode;
    const char *address;
    QString title;
    QString linkText;
    QString firstLine;
};

class VersionHistory : public testing::TestWithParam<HistoryCase>
{
};

TEST_P(VersionHistory, showsSixVersionsOldestFirstEachWithItsLink)
{
    const auto table = version_logs();
    VersionLogDialog dialog(nullptr, GetParam().language, table, GetParam().mode);
    EXPECT_EQ(dialog.windowTitle(), GetParam().title);

    const QString text = dialog.browser()->toPlainText();
    // Starting at -1 lets the first version stand at position 0. A version that is not found also
    // gives -1, which is never greater than previous, so a missing entry fails just as a misplaced
    // one does.
    int previous = -1;
    for (const auto &entry : table) {
        const int at = text.indexOf(QString::fromStdString(entry["version"].get<std::string>()));
        EXPECT_GT(at, previous);
        previous = at;
    }
    EXPECT_TRUE(text.contains(GetParam().firstLine));

    const auto found = links(dialog.browser()->document());
    // Must stop the test on a wrong count, since the loop uses the link's index to read the table.
    ASSERT_EQ(found.size(), 6u);
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].href, QString::fromStdString(table[i][GetParam().address].get<std::string>()));
        EXPECT_EQ(found[i].text, GetParam().linkText);
        EXPECT_TRUE(found[i].href.startsWith(QString::fromUtf8(vestrel::build::kDownloadSite)));
    }
    EXPECT_TRUE(text.contains(QStringLiteral(" [") + GetParam().linkText + QStringLiteral("]")));

    const auto formats = versionFormats(dialog.browser()->document());
    ASSERT_EQ(formats.size(), 6u);
    EXPECT_EQ(formats[0].fontPointSize(), 12);
    EXPECT_EQ(formats[0].fontWeight(), QFont::Bold);
    EXPECT_EQ(formats[0].foreground().color(), QColor(0, 0, 255));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, VersionHistory,
    testing::Values(HistoryCase{"chineseSingleExecutable", 0, 0, "url", QStringLiteral("版本日志"),
                                QStringLiteral("下载"), QStringLiteral("1、初始稳定版本。")},
                    HistoryCase{"englishFolderPackage", 1, 1, "pack_url", QStringLiteral("Version Log"),
                                QStringLiteral("Download"), QStringLiteral("1.Initial stable version.")}),
    [](const testing::TestParamInfo<HistoryCase> &info) { return info.param.name; });

TEST(VersionLogDialog, malformedEntriesAreSkippedAndEmptyAddressesShowNoLink)
{
    // Each entry tests one case: a version that is a number, a log that is not a list, an empty
    // address, and a good entry. Only V3 may yield a link, while V2 still shows its text.
    const auto table = nlohmann::ordered_json::parse(R"([
        {"version": 3, "log_cn": ["a"], "url": "https://x.invalid/a"},
        {"version": "V1", "log_cn": "not a list", "url": "https://x.invalid/b"},
        {"version": "V2", "log_cn": ["line"], "url": ""},
        {"version": "V3", "log_cn": ["line"], "url": "https://x.invalid/c"}
    ])");
    VersionLogDialog dialog(nullptr, 0, table, 0);
    const QString text = dialog.browser()->toPlainText();
    EXPECT_FALSE(text.contains(QStringLiteral("V1")));
    EXPECT_TRUE(text.contains(QStringLiteral("V2")));
    const auto found = links(dialog.browser()->document());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].href, QStringLiteral("https://x.invalid/c"));
}

TEST(VersionLogDialog, clickingALinkOpensItAndKeepsTheHistory)
{
    VersionLogDialog dialog(nullptr, 1, version_logs(), 0);
    QList<QUrl> opened;
    // The opener takes the place of really opening the address, so the click only adds to the
    // list.
    dialog.setLinkOpener([&](const QUrl &url) { opened << url; });
    dialog.show();
    EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // If the browser followed the link itself, its content would change and differ from this copy.
    const QString before = dialog.browser()->toHtml();

    // Click the middle of the first link.
    QTextDocument *document = dialog.browser()->document();
    const QString plain = document->toPlainText();
    QTextCursor cursor(document);
    // Three characters in, the cursor stands between "Dow" and "nload", well inside the link and
    // not on its edge.
    cursor.setPosition(plain.indexOf(QStringLiteral("Download")) + 3);
    dialog.browser()->setTextCursor(cursor);
    dialog.browser()->ensureCursorVisible();
    // Taken only after scrolling, because cursorRect gives viewport coordinates that move with the
    // scroll position. The click therefore goes to the viewport, too.
    const QPoint at = dialog.browser()->cursorRect(cursor).center();
    QTest::mouseClick(dialog.browser()->viewport(), Qt::LeftButton, {}, at);

    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].toString(), QString::fromStdString(version_logs()[0]["url"].get<std::string>()));
    EXPECT_EQ(dialog.browser()->toHtml(), before);
    EXPECT_TRUE(dialog.isVisible());
}
