#pragma once

#include "attempt_recording.h"
#include "cli_log_printer.h"
#include "cli_records_options.h"
#include "cli_run_values.h"
#include "ota_events.h"
#include "pg_record_store.h"
#include "upgrade_record.h"

#include <QString>

#include <memory>
#include <optional>

class AttemptRecorder;
class RecordSendControl;
class SqliteRecordStore;

// Records every attempt of one `upgrade` run in this PC's records file and
// forwards them to the line's database when one is configured: a try in the
// background when the run starts and one when it ends. Nothing here fails or
// holds up the upgrade; a records problem is reported with the result. The
// records themselves are made by AttemptRecording from the engine's events,
// as for every front end; this adds the command line's run and its result.
class CliUpgradeRecording
{
public:
    // A try waits for the line database at most this long: a run never
    // ends much later because the server is away.
    static constexpr int CONNECT_TIMEOUT_S = 3;

    CliUpgradeRecording(const CliRunValues &values, const CliRecordsOptions &options, const QString &file,
                        std::optional<PgConnectionOptions> line);
    ~CliUpgradeRecording();

    // The run's control, whose values the engine reads: the attempts are
    // recorded with them.
    void setEngineOwner(const OtaDeviceOwner &owner) { engine_owner = &owner; }
    // Opens the file and marks attempts of programs that died `interrupted`.
    void open();
    void attemptStarted();
    // The engine's events, on the run's thread.
    void deviceFound(const OtaDeviceFound &found);
    void resendPass(const OtaResendPass &pass);
    void stageFinished(const OtaStageEnd &end);
    void operationEnded(const OtaOperationEnd &end);
    // Completes the attempt with what the run reports; on the last one the
    // queued records go to the line and `result` learns what waits.
    void attemptEnded(CliResult &result, bool last);

private:
    AttemptSettings settingsOf(const CliResult *result) const;

    const CliRunValues values;
    const OtaDeviceOwner *engine_owner = nullptr;
    const CliRecordsOptions options;
    const QString file;
    std::optional<PgConnectionOptions> line;
    std::unique_ptr<SqliteRecordStore> store;
    std::unique_ptr<AttemptRecorder> recorder;
    std::unique_ptr<AttemptRecording> recording;
    std::unique_ptr<RecordSendControl> sender;
    std::optional<OtaOperationEnd> last_end;
    QString error;
};
