#pragma once

#include "app_context.h"
#include "fake_function.h"
#include "load_wait_dlg.h"
#include "main_window.h"
#include "menu_control.h"
#include "owned_update_port.h"
#include "source_root.h"
#include "test_panel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

constexpr int kWaitMs = 5000;
// The start-up loading dialog's least time as the tests set it; the
// program's own value has a test of its own.
constexpr double kLoadingWaitS = 0.0;

// What a message box showed, and the button that answered it.
struct BoxSeen
{
    QString title;
    QString text;
    QString informative;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
};

// Answers the next message box once it is up: clicks the button with the
// text `button`, or presses Escape when `button` is empty.
class ModalAnswer
{
public:
    explicit ModalAnswer(const QString &button = {})
    {
        QObject::connect(&timer_, &QTimer::timeout, [this, button] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            timer_.stop();
            BoxSeen seen{box->windowTitle(), box->text(), box->informativeText(), box->icon(), {}};
            for (QAbstractButton *each : box->buttons())
                seen.buttons << each->text();
            seen_ = seen;
            if (button.isEmpty()) {
                QTest::keyClick(box, Qt::Key_Escape);
                return;
            }
            for (QAbstractButton *each : box->buttons()) {
                if (each->text() == button)
                    QTest::mouseClick(each, Qt::LeftButton);
            }
        });
        timer_.start(10);
    }

    const std::optional<BoxSeen> &seen() const { return seen_; }

private:
    QTimer timer_;
    std::optional<BoxSeen> seen_;
};

// A fresh application context in a scratch working directory, with the
// desktop functions answered by FakeFunction and the icons of the source tree.
class FrameTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        previousDir_ = QDir::currentPath();
        QDir::setCurrent(dir_.path());
        // The start-up update check goes to a port of this test's own.
        ASSERT_TRUE(update_port_.isListening());
        AppContext::first_init(qApp, Version(QStringLiteral("127.0.0.1"), update_port_.port()));
        auto fake = std::make_unique<FakeFunction>();
        fun_ = fake.get();
        gol().fun = std::move(fake);
        // The icons of the source tree stand in for those the build lays out beside the program.
        gol().res.setRoot(sourceRoot());
    }

    void TearDown() override
    {
        window_.reset();
        QDir::setCurrent(previousDir_);
    }

    QString path(const QString &name) const { return dir_.filePath(name); }

    void writeFile(const QString &name, const QByteArray &content) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QByteArray readFile(const QString &name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Creates and shows the main window, then waits for its start-up load.
    MainWindow &startWindow(std::vector<PanelFactory> factories = {panelOf<TestPanel>()})
    {
        window_ = std::make_unique<MainWindow>(std::move(factories));
        window_->setLoadingWaitSeconds(kLoadingWaitS);
        window_->show();
        waitForLoad(window_->loadWaitDlg());
        return *window_;
    }

    // Waits until the loading dialog has closed and, used once, is gone.
    static void waitForLoad(LoadWaitDlg *shown)
    {
        ASSERT_NE(shown, nullptr);
        const QPointer<LoadWaitDlg> dialog(shown);
        EXPECT_TRUE(QTest::qWaitFor([dialog] { return dialog.isNull(); }, kWaitMs));
    }

    TestPanel *panel(int index = 0) const
    {
        return dynamic_cast<TestPanel *>(window_->child_ctrl->panel(index));
    }

    OwnedUpdatePort update_port_;
    QTemporaryDir dir_;
    QString previousDir_;
    FakeFunction *fun_ = nullptr;
    std::unique_ptr<MainWindow> window_;
};
