/*
 * Logs by name the setup, refresh and exit calls a host makes on a panel, so that a test can check
 * which came and in what order. Calls may come from a worker thread while the test reads the log,
 * so a mutex guards the list, and the flags and baud rate are atomic. Setting failing makes
 * loading, view building and exit work throw after the call is logged.
 */
#pragma once

#include "app_context.h"
#include "face_panel.h"
#include "main_window.h"

#include <QThread>
#include <QWidget>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

// A working panel that records what the host asks of it. It keeps one
// setting (the baud rate) and one text (the "open" label) of its own.
class TestPanel : public QWidget, public FacePanel
{
public:
    explicit TestPanel(MainWindow *owner) : QWidget(owner) {}

    void initFaceConfig() override
    {
        record("initFaceConfig");
        const auto values = gol().face_cfg.getConfig({"ota_dev_baud"});
        // Without a stored integer, baud keeps its earlier value, 0 in a new panel.
        if (!values.empty() && values.front().is_number_integer())
            baud = values.front().get<int>();
    }

    bool loadFaceInfo() override
    {
        record("loadFaceInfo");
        // A widget's thread() is the thread it belongs to, so true means the load ran on another
        // one. Set before the possible throw, so a failing panel reports it too.
        loadedOffGuiThread = QThread::currentThread() != thread();
        failIfAsked();
        return true;
    }

    void initFaceView(bool first) override
    {
        record(first ? "initFaceView(true)" : "initFaceView(false)");
        failIfAsked();
    }

    void reflashView() override
    {
        record("reflashView");
        text = gol().language.getStr(QStringLiteral("open"));
    }

    QString getConfigName() const override { return configName; }
    QString getConfigHead() const override { return configHead; }

    void exitBeforeDo() override
    {
        record("exitBeforeDo");
        failIfAsked();
    }

    bool exitAllowed() override { return !keepOpen; }

    // Returns a copy taken under the lock, so the caller can walk it while more calls are
    // recorded.
    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

    void clearCalls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }

    std::atomic<int> baud{0};
    std::atomic<bool> loadedOffGuiThread{false};
    std::atomic<bool> failing{false};
    std::atomic<bool> keepOpen{false}; // as if the operator answered No
    QString text;
    QString configName;
    QString configHead;

private:
    void record(const char *call)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.emplace_back(call);
    }

    void failIfAsked() const
    {
        if (failing)
            throw std::runtime_error("panel failure");
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// A panel whose loading, view building and exit work all throw.
class FailingPanel : public TestPanel
{
public:
    explicit FailingPanel(MainWindow *owner) : TestPanel(owner) { failing = true; }
};
