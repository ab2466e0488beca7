/*
 * Builds a fixed-size box once in the constructor and fills in its words each time it is shown.
 * The constructor makes labels and a button without text, setParam() copies the options that are
 * set into members, and show() turns those members into the rich text, window title and button
 * caption. A value changed through setParam() therefore reaches the screen at the next show().
 */
#include "about_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

constexpr int kFontPointSize = 10;
constexpr int kLanguageEnglish = 1;

QString copyrightLine(bool english)
{
    return english ? QStringLiteral("© 2025 Vestrel Technology Co., Ltd. All rights reserved.")
                   : QStringLiteral("© 2025 Vestrel 科技有限公司 保留所有权利。");
}

} // namespace

AboutDlg::AboutDlg(QWidget *parent, const Options &options)
    : QDialog(parent)
{
    // Overlays the member defaults from the class. The widgets do not exist yet, which is fine
    // because setParam() touches plain values only.
    setParam(options);

    const QFont font(QStringLiteral("Times New Roman"), kFontPointSize);
    setFont(font);
    resize(kWidth, kHeight);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMaximumSize(kWidth, kHeight);

    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    logo_ = new QLabel(this);
    logo_->setObjectName(QStringLiteral("logo"));
    logo_->setMinimumSize(kLogoSize, kLogoSize);
    logo_->setAlignment(Qt::AlignCenter);
    logo_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    top->addWidget(logo_);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("text"));
    text_->setFont(font);
    text_->setTextFormat(Qt::RichText);
    text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    top->addWidget(text_);
    layout->addLayout(top);

    auto *bottom = new QHBoxLayout;
    bottom->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    ok_ = new QPushButton(this);
    ok_->setObjectName(QStringLiteral("ok"));
    ok_->setFont(font);
    // close() hides the box without deleting it, since Qt::WA_DeleteOnClose is not set here, so
    // the same object can be shown again.
    connect(ok_, &QPushButton::clicked, this, &QDialog::close);
    bottom->addWidget(ok_);
    layout->addLayout(bottom);
}

void AboutDlg::setParam(const Options &options)
{
    // An option that holds an empty string counts as set and overwrites the member.
    if (options.title)
        title_ = *options.title;
    if (options.name)
        name_ = *options.name;
    if (options.time)
        time_ = *options.time;
    if (options.language)
        language_ = *options.language;
}

// QWidget::show() is not virtual. A call through a QDialog or QWidget pointer would bypass this
// method and leave the texts unfilled.
void AboutDlg::show()
{
    const bool english = language_ == kLanguageEnglish;
    // The logo is the window icon, inherited from the main window.
    logo_->setPixmap(windowIcon().pixmap(kLogoSize, kLogoSize));
    text_->setText(QStringLiteral("<b><font color=#0000FF size=5>%1</font></b><br><br>").arg(name_) +
                   copyrightLine(english) +
                   (english ? QStringLiteral("<br><br>Release Date: ")
                            : QStringLiteral("<br><br>发布日期: ")) +
                   QStringLiteral("<b>") + time_ + QStringLiteral("</b>"));
    setWindowTitle((english ? QStringLiteral("About ") : QStringLiteral("关于 ")) + title_);
    ok_->setText(english ? QStringLiteral("OK") : QStringLiteral("确定"));
    // Must come before QDialog::show(), because Qt does not apply a new modality to a window that
    // is already visible.
    setWindowModality(Qt::ApplicationModal);
    QDialog::show();
}
