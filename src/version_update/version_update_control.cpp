/*
 * Leads an update from the version check through download and unpacking to the start of the new
 * program. Blocking work runs on threads made by startWorker; they report by emitting signals, and
 * the connected slots show the boxes and choose the next step on the controller's own thread. The
 * path of the installed program is shared between both sides under exe_mutex_, and the running
 * version is atomic. Each message box spins an event loop in which the controller may be
 * destroyed, so code after a box must first look at its answer.
 */
#include "version_update_control.h"

#include "caught_exception.h"
#include "float_text.h"
#include "function.h"
#include "update_progress_dlg.h"
#include "update_system.h"
#include "update_texts.h"
#include "version_update_dlg.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QMessageBox>
#include <QWidget>

namespace {

constexpr double kBytesPerKilobyte = 1024.0;
constexpr int kSizeDecimals = 3;

#ifdef Q_OS_WIN
constexpr bool kWindowsScript = true;
// Authenticode lives inside the program; elsewhere the signature lies beside it.
constexpr bool kDetachedSignature = false;
// It becomes part of the entry name that an update archive must match exactly.
const char *const kProgramExtension = ".exe";
#else
constexpr bool kWindowsScript = false;
constexpr bool kDetachedSignature = true;
const char *const kProgramExtension = "";
#endif

} // namespace

VersionUpdateControl::VersionUpdateControl(QWidget *owner, int language, const QString &name, int version,
                                           const QString &url, QObject *parent)
    : QObject(parent)
    , owner_(owner)
    , system_(std::make_unique<UpdateSystem>())
{
    _setParam(language, name, version, url);
    // The lambda looks system_ up when it is called, so an object given later to setSystem is used
    // here too.
    update.setFileShower([this](const QString &path) { return system_->showFile(path); });

    // These connections are automatic: a signal emitted by a worker is queued to this object's
    // thread, while one emitted on that thread runs its slot before emit returns.
    connect(this, &VersionUpdateControl::version_check_ret, this, &VersionUpdateControl::_checkVersionResult);
    connect(this, &VersionUpdateControl::version_start_dld, this, &VersionUpdateControl::_setStartDownload);
    connect(this, &VersionUpdateControl::version_dld_overed, this, &VersionUpdateControl::_setDownloadOver);
    connect(this, &VersionUpdateControl::version_update_overed, this, &VersionUpdateControl::_setUpdateOver);
    connect(this, &VersionUpdateControl::version_dlg_view, this, &VersionUpdateControl::_setVersionDlgView);
}

VersionUpdateControl::~VersionUpdateControl()
{
    // Workers use this object to the end: make them give up, then wait.
    update.requestStop();
    // Every thread must be joined, because destroying a std::thread that is still joinable ends
    // the program.
    for (Worker &worker : workers_)
        worker.thread.join();
    // Without their controller the dialogs have nothing left to show.
    if (check_dlg_)
        check_dlg_->deleteLater();
    if (progress_dlg_)
        progress_dlg_->deleteLater();
}

void VersionUpdateControl::_setParam(std::optional<int> language, std::optional<QString> name,
                                     std::optional<int> version, std::optional<QString> url)
{
    // An empty optional leaves its setting as it is, so a caller can change one without knowing
    // the others.
    if (language)
        language_ = *language;
    if (name) {
        name_ = *name;
        // The updater builds the download's file name from its own copy of the name, so both
        // copies have to change together.
        update.setProductName(*name);
    }
    if (version)
        version_.store(*version);
    if (url)
        update.setServerUrl(*url);
}

void VersionUpdateControl::setVersion(int version)
{
    version_.store(version);
}

QString VersionUpdateControl::getCurrentVersionName() const
{
    return name_ + QStringLiteral(" V") + update.getVersionStr(version_.load());
}

QString VersionUpdateControl::getServerVersionName() const
{
    // Called without an argument, getVersionStr takes the version of the last query, which is 0
    // after a failed one.
    return name_ + QStringLiteral(" V") + update.getVersionStr();
}

// Runs `job` on a new thread and calls `failed` on that same thread if the job throws. The worker
// list has no lock, so this must be called only on the thread that owns the controller.
void VersionUpdateControl::startWorker(std::function<void()> job, std::function<void()> failed)
{
    // Finished workers are collected here, on the GUI thread that started them.
    for (auto it = workers_.begin(); it != workers_.end();) {
        // A set flag means the thread has nothing left to do but return, so this join does not
        // hold up the window.
        if (it->done->load()) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
    // The thread and its list entry share the flag, so it outlives whichever lets go of it first.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Qt adopts the thread, so the network code can run its event loop there.
    std::thread thread([job = std::move(job), failed = std::move(failed), done] {
        // An exception leaving a thread ends the program: every one ends the job as a failure.
        try {
            job();
        } catch (...) {
            qWarning("Update job failed: %s", qUtf8Printable(caughtExceptionText()));
            try {
                if (failed)
                    failed();
            } catch (...) {
                qWarning("Update job's failure report failed: %s", qUtf8Printable(caughtExceptionText()));
            }
        }
        // Set last, after a possible failure report: until then the job may still use this object.
        done->store(true);
    });
    workers_.push_back({std::move(thread), done});
}

// With a callback, the result goes there and no signal is emitted. The callback runs on the worker
// thread, so it must not touch widgets directly.
void VersionUpdateControl::startCheckVersion(CheckCallback call_back)
{
    auto report = [this, call_back](bool ok, int check) {
        if (!call_back) {
            emit version_check_ret(ok, check);
            return;
        }
        // If the exception reached startWorker, it would count as a failed job and the callback
        // would be called a second time, now with CheckFailed.
        try {
            call_back(ok, check);
        } catch (...) {
            // The caller's failure is its own; the check is over either way.
            qWarning("Version check callback failed: %s", qUtf8Printable(caughtExceptionText()));
        }
    };
    startWorker(
        [this, report] {
            const bool ok = update.getServerVersion();
            // Failure is tested first: a failed query leaves the server version at 0, which could
            // pass for "nothing newer".
            report(ok, !ok ? CheckFailed : (checkServerVersionHigh() ? NewerVersion : NoNewerVersion));
        },
        [report] { report(false, CheckFailed); });
}

bool VersionUpdateControl::checkServerVersionHigh() const
{
    // An equal version is not newer, so the same version is not offered again.
    return version_.load() < update.getVersion();
}

void VersionUpdateControl::setStartDownload(bool is_update)
{
    // Going through the signal creates the progress dialog on the controller's thread, even when
    // the caller is on another.
    emit version_start_dld(is_update);
}

void VersionUpdateControl::_setStartDownload(bool is_update)
{
    const QString left = is_update ? text("Download updates", "下载更新") : text("Download", "下载");
    if (progress_dlg_)
        progress_dlg_->deleteLater();
    progress_dlg_ = new UpdateProgressDlg(owner_, language_);
    // This only sets a flag, which the running download polls. The dialog is closed later, by the
    // job's own end.
    connect(progress_dlg_, &UpdateProgressDlg::cancel_requested, this, [this] { update.requestCancel(); });
    progress_dlg_->show(left, QString(), 0);
    startDownload(is_update);
}

// Everything the job needs from this side, such as the folder, the announced version and the
// dialog's link, is read before the thread starts and captured by value. A later query therefore
// cannot change the version the signature is checked for.
void VersionUpdateControl::startDownload(bool is_update)
{
    // Both values are relative to the working directory: the empty one means that directory
    // itself, ".." its parent.
    const QString folder = _checkSelf() == Function::SingleExecutable ? QString() : QStringLiteral("..");
    // The version the server announced is the one the new program must be signed for.
    const std::int64_t announced = update.getVersion();
    std::shared_ptr<WorkerLink<UpdateProgressDlg>> progress;
    if (progress_dlg_)
        progress = progress_dlg_->link();
    // A cancel left over from an earlier download would make this one fail at once. Clearing it
    // before the worker starts means a Cancel pressed from here on still counts.
    update.resetCancel();

    auto finish = [this, is_update, progress](int result) {
        // The strip's close is queued before the result, so it is gone when the box shows.
        if (progress)
            progress->call([](UpdateProgressDlg &dlg) { dlg.setExit(); });
        if (is_update)
            emit version_update_overed(result);
        else
            emit version_dld_overed(result);
    };
    startWorker(
        [this, folder, is_update, progress, announced, finish] {
            auto report = [progress](std::int64_t size, std::int64_t count) {
                const QString right = downloadSizeText(count);
                if (progress) {
                    progress->call([&](UpdateProgressDlg &dlg) {
                        dlg.setRightMegView(right);
                        dlg.setProgressView(size, count);
                    });
                }
            };
            int result = DownloadFailed;
            // The cancel flag is looked at only after a failure: a cancel that comes once the
            // archive is saved does not turn the success into a cancelled download.
            if (!update.dowloadServerVersion(folder, report)) {
                result = update.cancelRequested() ? DownloadCancelled : DownloadFailed;
            } else if (!is_update) {
                result = DownloadDone;
            } else {
                // Only an installed archive is deleted here. A refused one is deleted after the
                // failure box, and one that could not be unpacked is kept, because the user is
                // then asked whether to see it.
                switch (_unzipFile(update.getDownloadFile(), announced, folder)) {
                case InstallOutcome::Installed:
                    result = DownloadDone;
                    update.deleteDownloadFile();
                    break;
                case InstallOutcome::Refused:
                    result = DownloadFailed;
                    break;
                case InstallOutcome::NotAnArchive:
                case InstallOutcome::Damaged:
                    result = DownloadNotUnpacked;
                    break;
                }
            }
            finish(result);
        },
        [finish] { finish(DownloadFailed); });
}

QString VersionUpdateControl::downloadSizeText(std::int64_t count)
{
    // Nothing received yet gives an empty text instead of a zero size.
    if (count <= 0)
        return {};
    double value = double(count) / kBytesPerKilobyte;
    QString unit = QStringLiteral(" KB");
    // For 1572864 bytes the value is 1536 at this point, which reaches 1024, so it becomes 1.5
    // with the unit MB. There is no larger unit: 2048 MB stays as it is.
    if (value >= kBytesPerKilobyte) {
        value /= kBytesPerKilobyte;
        unit = QStringLiteral(" MB");
    }
    return getFloatText(value, kSizeDecimals) + unit;
}

QString VersionUpdateControl::getExePath() const
{
    // The worker writes this path in _unzipFile while the controller's thread may read it, hence
    // the lock and the returned copy.
    std::lock_guard<std::mutex> lock(exe_mutex_);
    return exe_path_;
}

void VersionUpdateControl::clearExePath()
{
    std::lock_guard<std::mutex> lock(exe_mutex_);
    exe_path_.clear();
}

// The name the program must have inside the archive. A version of -1 stands for the one the server
// announced last.
QString VersionUpdateControl::updateProgramName(std::int64_t version) const
{
    return name_ + QStringLiteral(" V") + update.getVersionStr(version) + QString::fromLatin1(kProgramExtension);
}

// Runs on the worker thread and installs the archive into `folder`, or beside the archive when
// `folder` is empty. The same version names the expected entry and goes into the signature check,
// so a program signed for another version is not accepted under this name.
InstallOutcome VersionUpdateControl::_unzipFile(const QString &archive, std::int64_t version, const QString &folder)
{
    // Cleared first, so that after a failed install runUpdateVersion cannot start the program of
    // an earlier one.
    clearExePath();
    const QString destination = folder.isEmpty() ? QFileInfo(archive).absolutePath() : folder;
    const UpdateArchiveRule rule{updateProgramName(version), kDetachedSignature};
    const InstallResult result = installUpdateArchive(
        archive, destination, rule, [this, version](const QString &staged) {
            return system_->verifyProgram(staged, version);
        });
    if (result.outcome == InstallOutcome::Installed) {
        std::lock_guard<std::mutex> lock(exe_mutex_);
        exe_path_ = result.programFile;
    }
    return result.outcome;
}

int VersionUpdateControl::_checkSelf() const
{
    return Function::checkSelfMode(system_->programPath());
}

bool VersionUpdateControl::_checkSelfCanDelete() const
{
    return _checkSelf() != Function::DevelopmentRun;
}

// Only plans the script and writes nothing. _setUpdateOver calls it to decide whether to offer the
// deletion, and _deleteSelf calls it again to get the script it writes.
std::optional<RemovalScript> VersionUpdateControl::removalPlan() const
{
    return planRemovalScript(_checkSelf(), system_->programPath(), kWindowsScript,
                             [this](const QString &path) { return system_->shortPath(path); });
}

void VersionUpdateControl::_deleteSelf()
{
    const auto script = removalPlan();
    // A folder without write rights leaves the old version in place.
    if (!script || !writeRemovalScript(*script))
        return;
    // The script starts while this program is still running; the owner window is closed only
    // afterwards, in _setUpdateOver.
    system_->startScript(script->path, script->workDir);
}

void VersionUpdateControl::runUpdateVersion()
{
    const QString program = getExePath();
    // The path is empty unless the last install succeeded, and the file may have been moved or
    // deleted while a box was open.
    if (!program.isEmpty() && QFileInfo::exists(program))
        system_->startProgram(program);
}

void VersionUpdateControl::startCheckView()
{
    emit version_dlg_view();
}

void VersionUpdateControl::setSystem(std::unique_ptr<UpdateSystem> system)
{
    // A null argument is ignored, so system_ can be used everywhere without a test. The swap is
    // not locked and a worker uses the object to verify a program, so make it before any job runs.
    if (system)
        system_ = std::move(system);
}

void VersionUpdateControl::_checkVersionResult(bool ok, int check)
{
    // A failed check and one that found nothing newer both end without a box.
    if (ok && check > 0)
        _setVersionUpdateAsk();
}

void VersionUpdateControl::_setVersionDlgView()
{
    if (check_dlg_)
        check_dlg_->deleteLater();
    check_dlg_ = new VersionUpdateDlg(owner_, this, language_);
    check_dlg_->show();
}

// Ends an update on the controller's thread. A cancelled download matches none of the branches, so
// it closes without a message.
void VersionUpdateControl::_setUpdateOver(int result)
{
    if (result == DownloadDone) {
        // The program was verified in staging before it was moved into place.
        // Without a removal script the code page can hold, the delete question is not asked.
        const bool canDelete = _checkSelfCanDelete() && removalPlan().has_value();
        const bool alive = canDelete ? _setUpdateSuccessAskDelOldTips() : _setUpdateSuccessTips();
        // The controller went away while the box was open, so no member may be touched any more.
        if (!alive)
            return;
        // The new program is started before the owner closes, since closing it may end this one.
        runUpdateVersion();
        if (owner_)
            owner_->close();
    } else if (result == DownloadNotUnpacked) {
        if (_setDownloadSuccessUnzipFailTips())
            _setSeeDownloadFileAskTips();
    } else if (result != DownloadCancelled) {
        // The file goes only after the box has been answered and the controller is known to be
        // alive.
        if (_setUpdateFailTips())
            update.deleteDownloadFile();
    }
}

void VersionUpdateControl::_setDownloadOver(int result)
{
    if (result == DownloadDone) {
        if (!_setDownloadSuccessTips())
            return;
        // The file was saved with the ending ".zip". For a folder package the rename changes that
        // to ".pack.zip"; otherwise the name is normally the same already and renameDownloadFile
        // leaves the file alone.
        const QString ext = _checkSelf() == Function::FolderPackage ? QStringLiteral(".pack.zip")
                                                                     : QStringLiteral(".zip");
        update.renameDownloadFile(getServerVersionName() + ext);
        // Asked after the rename, so the file manager is given the new path.
        _setSeeDownloadFileAskTips();
    } else if (result != DownloadCancelled) {
        if (_setUpdateFailTips())
            update.deleteDownloadFile();
    }
}

QString VersionUpdateControl::text(const char *english, const char *chinese) const
{
    return updateText(language_, english, chinese);
}

// Shows a modal box and tells whether the controller outlived it. Gone means that the caller must
// return without using any member; No is also the answer of a plain message closed with Ok, so
// callers of those compare with Gone only.
VersionUpdateControl::Answer VersionUpdateControl::showBox(const QString &title, const QString &body,
                                                           bool question)
{
    // The box runs its own event loop; the owner or this controller may go in it.
    QPointer<VersionUpdateControl> self(this);
    // The owner deletes its child widgets, so the box may vanish during exec(); the QPointer then
    // turns null.
    QPointer<QMessageBox> box = new QMessageBox(owner_);
    box->setWindowTitle(title);
    // The bodies carry font tags, which plain text would show as they are.
    box->setTextFormat(Qt::RichText);
    box->setText(body);
    if (question) {
        box->setIcon(QMessageBox::Question);
        // The standard buttons must exist before button() can return them for their new labels.
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box->button(QMessageBox::Yes)->setText(text("Yes", "是(Y)"));
        box->button(QMessageBox::No)->setText(text("No", "否(N)"));
        // Pressing Escape or closing the window counts as No, so nothing starts without a clear
        // Yes.
        box->setEscapeButton(QMessageBox::No);
    } else {
        box->setStandardButtons(QMessageBox::Ok);
        box->button(QMessageBox::Ok)->setText(text("Ok", "确定"));
    }
    box->exec();
    if (!box)
        return Answer::Gone;
    // Read before the box is deleted, because the buttons belong to it.
    const bool yes = question && box->clickedButton() == box->button(QMessageBox::Yes);
    delete box;
    // Tested after the delete, so the box is freed even when the controller is gone. No member is
    // used between exec() and this point.
    if (!self)
        return Answer::Gone;
    return yes ? Answer::Yes : Answer::No;
}

bool VersionUpdateControl::_setVersionUpdateAsk()
{
    // The replace applies to the middle text alone, where {0} stands for the server's version.
    const QString body =
        text("<font color=#646400 size=4>Found an updated version</font><br>",
             "<font color=#646400 size=4>发现有更新版本</font><br>") +
        text("Version number: <font color=#0000FF size=4>{0}</font><br>",
             "版本号：<font color=#0000FF size=4>{0}</font><br>")
            .replace(QStringLiteral("{0}"), update.getVersionStr()) +
        text("<font color=#FF6400 size=4>Do you want to update?</font>",
             "<font color=#FF6400 size=4>是否要更新？</font>");
    const Answer answer = showBox(text("Version update", "版本更新"), body, true);
    // Yes is returned only while the controller is alive, so it can be used here without another
    // test.
    if (answer == Answer::Yes)
        setStartDownload(true);
    return answer != Answer::Gone;
}

bool VersionUpdateControl::_setDownloadSuccessTips()
{
    return showBox(text("Download", "下载"),
                   text("<font color=#00C800 size=4>Download successful!</font>",
                        "<font color=#00C800 size=4>下载成功！</font>"),
                   false) != Answer::Gone;
}

bool VersionUpdateControl::_setUpdateSuccessTips()
{
    return showBox(text("Version update", "版本更新"),
                   text("<font color=#00C800 size=4>Download successful, version update complete!</font>",
                        "<font color=#00C800 size=4>下载成功，版本更新完成！</font>"),
                   false) != Answer::Gone;
}

bool VersionUpdateControl::_setUpdateSuccessAskDelOldTips()
{
    const QString body =
        text("<font color=#00C800 size=4>Download successful, version update complete!</font><br>",
             "<font color=#00C800 size=4>下载成功，版本更新完成！</font><br>") +
        text("<font color=#FF6400 size=4>Do you want to delete the old version?</font>",
             "<font color=#FF6400 size=4>是否要删除老版本？</font>");
    const Answer answer = showBox(text("Version update", "版本更新"), body, true);
    // The removal is started before the result is returned; if it cannot be written, the update
    // still goes on and the new program starts.
    if (answer == Answer::Yes)
        _deleteSelf();
    return answer != Answer::Gone;
}

bool VersionUpdateControl::_setDownloadSuccessUnzipFailTips()
{
    const QString body = text("<font color=#00C800 size=4>Download success!</font><br>",
                              "<font color=#00C800 size=4>下载成功！</font><br>") +
                         text("<font color=#C80000 size=4>Unzip failed!</font>",
                              "<font color=#C80000 size=4>解压失败！</font>");
    return showBox(text("Version update", "版本更新"), body, false) != Answer::Gone;
}

// The result tells whether the controller is still there, not what was pressed; callers need it
// before they delete the download.
bool VersionUpdateControl::_setUpdateFailTips()
{
    return showBox(text("Version update", "版本更新"),
                   text("<font color=#C80000 size=4>Download failed, version update failed!</font>",
                        "<font color=#C80000 size=4>下载失败，版本更新失败！</font>"),
                   false) != Answer::Gone;
}

bool VersionUpdateControl::_setSeeDownloadFileAskTips()
{
    const Answer answer = showBox(text("View downloaded file", "查看下载文件"),
                                  text("<font color=#FF6400 size=4>Do you want to open the download file?</font>",
                                       "<font color=#FF6400 size=4>是否要打开查看下载文件？</font>"),
                                  true);
    // openDownloadFileDir looks for the file again, so one deleted while the question was open is
    // passed over quietly.
    if (answer == Answer::Yes)
        update.openDownloadFileDir();
    return answer != Answer::Gone;
}
