#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QLabel;
class QPushButton;

// The about box: logo, tool name with version, copyright and release date.
// It carries its own texts in both languages; language 1 is English, every
// other value Simplified Chinese.
class AboutDlg : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kWidth = 480;
    static constexpr int kHeight = 160;
    static constexpr int kLogoSize = 64;

    // Values left unset keep their current value.
    struct Options
    {
        std::optional<QString> title;
        std::optional<QString> name;
        std::optional<QString> time;
        std::optional<int> language;
    };

    explicit AboutDlg(QWidget *parent = nullptr, const Options &options = {});

    void setParam(const Options &options);
    // Fills the texts and shows the box application-modal; returns at once.
    void show();

private:
    QString title_ = QStringLiteral("tool");
    QString name_ = QStringLiteral("tool V0.0.001");
    QString time_ = QStringLiteral("2024-05-21 08:56:36");
    int language_ = 0;

    QLabel *logo_ = nullptr;
    QLabel *text_ = nullptr;
    QPushButton *ok_ = nullptr;
};
