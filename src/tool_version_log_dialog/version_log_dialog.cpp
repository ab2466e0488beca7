/*
 * Renders a JSON array of version entries as formatted text in a read-only browser and passes
 * clicked links to a replaceable opener. The constructor creates the browser, then fills it once
 * through buildText, which reads the language and link kind. Text goes in at the document's end,
 * so entries appear in array order.
 */
#include "version_log_dialog.h"

#include "function.h"

#include <QDesktopServices>
#include <QScrollBar>
#include <QStyle>
#include <QTextBrowser>
#include <QTextCursor>
#include <QVBoxLayout>

namespace {

constexpr int kLanguageEnglish = 1;
constexpr int kMargin = 5;
constexpr int kSpacing = 5;
constexpr int kFontPointSize = 10;
constexpr int kVersionPointSize = 12;
constexpr int kLinePointSize = 10;

// Callers check is_string() first, because get<std::string>() throws on any other JSON type.
QString text(const nlohmann::ordered_json &value)
{
    return QString::fromStdString(value.get<std::string>());
}

} // namespace

VersionLogDialog::VersionLogDialog(QWidget *parent, int language,
                                   const nlohmann::ordered_json &version_logs, int mode)
    : QDialog(parent, Qt::Dialog | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint)
    , language_(language)
    , mode_(mode)
    , opener_([](const QUrl &url) { QDesktopServices::openUrl(url); })
{
    resize(kWidth, kHeight);
    const QFont font(QStringLiteral("新宋体"), kFontPointSize);
    setFont(font);
    setWindowIcon(Function::getStandardIcon(QStyle::SP_FileDialogInfoView));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(kSpacing);
    browser_ = new QTextBrowser(this);
    browser_->setFont(font);
    browser_->setReadOnly(true);
    // Stops the browser from loading a clicked address in place of the log; anchorClicked is still
    // emitted and reaches the opener.
    browser_->setOpenLinks(false);
    browser_->setOpenExternalLinks(false);
    connect(browser_, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) {
        // setLinkOpener can store an empty function, and calling one would throw; the click then
        // does nothing.
        if (opener_)
            opener_(url);
    });
    layout->addWidget(browser_);

    buildText(version_logs);
}

void VersionLogDialog::buildText(const nlohmann::ordered_json &version_logs)
{
    const bool english = language_ == kLanguageEnglish;
    setWindowTitle(english ? QStringLiteral("Version Log") : QStringLiteral("版本日志"));
    const QString linkText = english ? QStringLiteral("Download") : QStringLiteral("下载");

    browser_->clear();
    if (!version_logs.is_array())
        return;
    for (const auto &entry : version_logs) {
        if (!entry.is_object())
            continue;
        // A missing key yields a null value instead of throwing, so the type checks below cover
        // absent and mistyped fields alike.
        const auto version = entry.value("version", nlohmann::ordered_json());
        const auto lines = entry.value(english ? "log_en" : "log_cn", nlohmann::ordered_json());
        const auto address = entry.value(mode_ == kLinkKindPackage ? "pack_url" : "url",
                                         nlohmann::ordered_json());
        // Skips the whole entry, link included; an empty line array passes and still shows its
        // version heading.
        if (!version.is_string() || !lines.is_array())
            continue;

        appendText(text(version), kVersionPointSize, QColor(0, 0, 255), std::nullopt, true);
        for (const auto &line : lines) {
            if (line.is_string())
                appendText(QLatin1Char('\n') + text(line), kLinePointSize);
        }
        // There is no fallback between the two keys: with mode 1, an entry that has only "url"
        // gets no link.
        if (address.is_string() && !address.get<std::string>().empty()) {
            QTextCursor cursor(browser_->document());
            cursor.movePosition(QTextCursor::End);
            cursor.insertBlock();
            QTextCharFormat plain;
            plain.setFontPointSize(kLinePointSize);
            cursor.insertText(QStringLiteral(" ["), plain);
            // Only this copy carries the anchor, so the brackets around the link text stay
            // unclickable.
            QTextCharFormat link = plain;
            link.setAnchor(true);
            link.setAnchorHref(text(address));
            link.setForeground(palette().link());
            link.setFontUnderline(true);
            cursor.insertText(linkText, link);
            cursor.insertText(QStringLiteral("]"), plain);
        }
        // The first newline ends the entry's last line, the second leaves a blank line before the
        // next version.
        appendText(QStringLiteral("\n\n"), kLinePointSize);
    }
}

void VersionLogDialog::appendText(const QString &piece, int pointSize,
                                  std::optional<QColor> foreground,
                                  std::optional<QColor> background, bool bold, bool underline,
                                  bool italic)
{
    QTextCharFormat format;
    format.setFontPointSize(pointSize);
    if (foreground)
        format.setForeground(*foreground);
    if (background)
        format.setBackground(*background);
    format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    format.setFontUnderline(underline);
    format.setFontItalic(italic);

    // A separate cursor edits the document without moving the reader's own cursor or selection.
    QTextCursor cursor(browser_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(piece, format);
    browser_->verticalScrollBar()->setValue(browser_->verticalScrollBar()->maximum());
}

// Hides the non-virtual QWidget::show, so a call through a base pointer skips the modality, which
// must be set before the window appears.
void VersionLogDialog::show()
{
    setWindowModality(Qt::ApplicationModal);
    QDialog::show();
}
