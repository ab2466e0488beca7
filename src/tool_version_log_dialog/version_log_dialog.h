#pragma once

#include <QColor>
#include <QDialog>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

class QTextBrowser;

// Shows a version history, newest last, each version with a download link.
// Language 1 is English, every other value Simplified Chinese; link kind 1
// offers the folder packages (`pack_url`), 0 the single executables (`url`).
class VersionLogDialog : public QDialog
{
    Q_OBJECT

public:
    using LinkOpener = std::function<void(const QUrl &url)>;

    static constexpr int kWidth = 800;
    static constexpr int kHeight = 500;
    static constexpr int kLinkKindPackage = 1;

    explicit VersionLogDialog(QWidget *parent = nullptr, int language = 0,
                              const nlohmann::ordered_json &version_logs = nlohmann::ordered_json::array(),
                              int mode = 0);

    // How a clicked link is opened; the default is the system's web browser.
    void setLinkOpener(LinkOpener opener) { opener_ = std::move(opener); }
    // Shows the dialog application-modal; returns at once.
    void show();

    QTextBrowser *browser() const { return browser_; }

private:
    void buildText(const nlohmann::ordered_json &version_logs);
    void appendText(const QString &text, int pointSize, std::optional<QColor> foreground = {},
                    std::optional<QColor> background = {}, bool bold = false,
                    bool underline = false, bool italic = false);

    int language_;
    int mode_;
    QTextBrowser *browser_ = nullptr;
    LinkOpener opener_;
};
