#pragma once

#include "removal_script.h"
#include "update_archive.h"
#include "update_progress_dlg.h"
#include "version_update.h"
#include "version_update_dlg.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QWidget;
class UpdateSystem;

// Drives the tool's self-update: the start-up check, the Help menu's check
// dialog, downloads behind the progress strip, unpacking, the signature check,
// starting the new version and removing the old one. Lives on the GUI thread;
// the check and the downloads run on worker threads that report back only
// through its signals.
class VersionUpdateControl : public QObject
{
    Q_OBJECT

public:
    // Download results.
    // Download results; a cancelled download shows nothing.
    enum DownloadResult { DownloadFailed = 0, DownloadDone = 1, DownloadNotUnpacked = 2, DownloadCancelled = 3 };
    // Check results.
    enum CheckResult { CheckFailed = -1, NoNewerVersion = 0, NewerVersion = 1 };
    using CheckCallback = std::function<void(bool ok, int check)>;

    VersionUpdateControl(QWidget *owner, int language, const QString &name, int version, const QString &url,
                         QObject *parent = nullptr);
    ~VersionUpdateControl() override;

    VersionUpdate update;

    void _setParam(std::optional<int> language, std::optional<QString> name = {},
                   std::optional<int> version = {}, std::optional<QString> url = {});
    void setVersion(int version);
    QString getCurrentVersionName() const;
    QString getServerVersionName() const;

    // Starts a check thread. With a callback, the callback gets the query's
    // flag and the check result on that thread; without, the start-up check
    // reports to the GUI thread and asks the operator when a newer version exists.
    void startCheckVersion(CheckCallback call_back = {});
    bool checkServerVersionHigh() const;

    void setStartDownload(bool is_update);
    void _setStartDownload(bool is_update);
    void startDownload(bool is_update);

    QString getExePath() const;
    void clearExePath();
    void runUpdateVersion();
    void startCheckView();

    // Installs the downloaded update all or nothing (see installUpdateArchive):
    // the program of `version` is verified in staging before anything is moved.
    InstallOutcome _unzipFile(const QString &archive, std::int64_t version, const QString &folder = {});
    // The name the new program of `version` has in its archive.
    QString updateProgramName(std::int64_t version) const;
    int _checkSelf() const;
    bool _checkSelfCanDelete() const;
    void _deleteSelf();

    // The right text of the progress strip for `count` bytes received.
    static QString downloadSizeText(std::int64_t count);

    // The operating system as the update sees it; tests put a double here.
    void setSystem(std::unique_ptr<UpdateSystem> system);
    UpdateSystem &system() const { return *system_; }

    VersionUpdateDlg *checkDialog() const { return check_dlg_; }
    UpdateProgressDlg *progressDialog() const { return progress_dlg_; }

signals:
    void version_check_ret(bool ok, int check);
    void version_start_dld(bool is_update);
    void version_dld_overed(int result);
    void version_update_overed(int result);
    void version_dlg_view();

public:
    // Handlers of the signals, on the GUI thread.
    void _checkVersionResult(bool ok, int check);
    void _setDownloadOver(int result);
    void _setUpdateOver(int result);
    void _setVersionDlgView();

private:
    enum class Answer { No, Yes, Gone };

    // False when the controller was destroyed while its box was open.
    bool _setVersionUpdateAsk();
    bool _setDownloadSuccessTips();
    bool _setUpdateSuccessTips();
    bool _setUpdateSuccessAskDelOldTips();
    bool _setDownloadSuccessUnzipFailTips();
    bool _setUpdateFailTips();
    bool _setSeeDownloadFileAskTips();

    Answer showBox(const QString &title, const QString &text, bool question);
    QString text(const char *english, const char *chinese) const;
    // `failed` reports the job's end when it threw; nothing leaves the thread.
    void startWorker(std::function<void()> job, std::function<void()> failed);
    std::optional<RemovalScript> removalPlan() const;

    QPointer<QWidget> owner_;
    int language_ = 0;
    QString name_;
    std::atomic<int> version_{0};
    mutable std::mutex exe_mutex_;
    QString exe_path_;
    std::unique_ptr<UpdateSystem> system_;
    QPointer<UpdateProgressDlg> progress_dlg_;
    QPointer<VersionUpdateDlg> check_dlg_;
    struct Worker
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> workers_;
};
