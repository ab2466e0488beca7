#pragma once

#include "app_context.h"
#include "function.h"
#include "load_wait_dlg.h"
#include "main_window.h"
#include "owned_update_port.h"
#include "source_root.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

// Readable texts in failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// Answers the file and folder choosers a panel opens through gol().fun and
// keeps where each one started; a file to show is not handed to the desktop.
class AnsweringFunction : public Function
{
public:
    QString openAnswer;
    QString saveAnswer;
    QString dirAnswer;
    QStringList openStartDirs;
    QStringList dirStartDirs;

    QString getOpenFileName(const QString &, const QStringList &, const QString &f_dir, QWidget *) override
    {
        openStartDirs << f_dir;
        return openAnswer;
    }

    QString getSaveFileName(const QString &, const QStringList &, const QString &, const QString &, QWidget *) override
    {
        return saveAnswer;
    }

    QString getSaveDirName(const QString &, const QString &f_dir, QWidget *) override
    {
        dirStartDirs << f_dir;
        return dirAnswer;
    }

    bool explorerViewFile(const QString &) override { return true; }
};

// What a message box showed before it was answered.
struct BoxSeen
{
    QString title;
    QString text;
    QString informative;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Answers every message box that comes up while it lives: clicks the button
// with the text `button` (the first button when empty) and records the box.
class BoxAnswer
{
public:
    explicit BoxAnswer(const QString &button = {})
    {
        QObject::connect(&timer, &QTimer::timeout, [this, button] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box == last)
                return;
            last = box;
            seen.push_back({box->windowTitle(), box->text(), box->informativeText(), box->icon()});
            const QList<QAbstractButton *> buttons = box->buttons();
            for (QAbstractButton *each : buttons) {
                if (button.isEmpty() || each->text() == button) {
                    QTest::mouseClick(each, Qt::LeftButton);
                    return;
                }
            }
        });
        timer.start(10);
    }

    QStringList titles() const
    {
        QStringList all;
        for (const BoxSeen &box : seen)
            all << box.title;
        return all;
    }

    std::vector<BoxSeen> seen;

private:
    QTimer timer;
    QPointer<QMessageBox> last;
};

// A widget of `root` by its object name, as an operator's tools find it.
template <class W>
W *childOf(QWidget &root, const char *name)
{
    W *found = root.findChild<W *>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// The main window with the test's panels, in a scratch working folder, in
// English, with the file choosers answered by the test and the start-up
// update check sent to a port of the test's own.
class PanelWindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        previous_dir = QDir::currentPath();
        QDir::setCurrent(dir.path());
        ASSERT_TRUE(update_port.isListening());
        AppContext::first_init(qApp, Version(QStringLiteral("127.0.0.1"), update_port.port()));
        auto answering = std::make_unique<AnsweringFunction>();
        fun = answering.get();
        gol().fun = std::move(answering);
        // The icons of the source tree stand in for those the build lays out beside the program.
        gol().res.setRoot(sourceRoot());
        gol().face_cfg.setConfig({{"language", 1}});
    }

    void TearDown() override
    {
        window.reset();
        QDir::setCurrent(previous_dir);
    }

    // The window, not shown yet: the loading dialog takes no time of its own.
    void makeWindow(std::vector<PanelFactory> factories)
    {
        window = std::make_unique<MainWindow>(std::move(factories));
        window->setLoadingWaitSeconds(0.0);
    }

    // Shows the window and waits until its start-up load has ended.
    void showWindow(int wait_ms)
    {
        window->show();
        // The loading dialog goes once it has closed.
        const QPointer<LoadWaitDlg> loading(window->loadWaitDlg());
        ASSERT_FALSE(loading.isNull());
        ASSERT_TRUE(QTest::qWaitFor([loading] { return loading.isNull(); }, wait_ms));
    }

    static QString tr(const char *key) { return gol().language.getStr(QString::fromLatin1(key)); }
    static void click(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }
    QString path(const QString &name) const { return dir.filePath(name); }

    OwnedUpdatePort update_port;
    QTemporaryDir dir;
    QString previous_dir;
    AnsweringFunction *fun = nullptr;
    std::unique_ptr<MainWindow> window;
};
