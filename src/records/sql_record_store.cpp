/*
 * Stores upgrade attempts and their device outcomes through a SQL link, brings the schema up to
 * date and condenses finished attempts into figures per UTC day and image. An attempt goes in as
 * `running`, and is later completed or marked interrupted, with its attempt and device rows
 * changed in one transaction. Reads go the other way: a filter becomes a WHERE clause, rows become
 * records, and the devices are joined on in memory. Column order is shared state here: the column
 * list, the values and the row reader have to agree. The link has to be set before a call can
 * succeed, and failures leave their text in `error`.
 */
#include "sql_record_store.h"

#include "record_schema.h"

#include <algorithm>

namespace {

// UTC days of equal length, so a day number is a plain division of the epoch milliseconds with no
// time zone involved.
constexpr qint64 MS_PER_DAY = 24LL * 60 * 60 * 1000;
constexpr double MS_PER_HOUR = 60.0 * 60 * 1000;
// A group that started and ended within the same instant still spans this.
constexpr qint64 MIN_SPAN_MS = 1000;

// This order is a contract: attemptValues() binds in it and attemptFromRow() reads in it.
// complete() also relies on `id` being first, and it and find() split the text at a comma and one
// space, so a different separator would break their SQL.
const QString ATTEMPT_COLUMNS = QStringLiteral(
    "id, started_ms, ended_ms, station, operator_name, front_end, port, dongle_serial, dongle_vid_pid, "
    "rf_power_dbm, rf_freq_mhz, rf_addr, baud, packet_bytes, pack_wait, pause_ms, sector_bytes, image_name, "
    "image_bytes, image_sha256, tool_version, scan_mode, resend_passes, result, reason, stage, duration_ms, "
    "units, units_passed");
// Has to match the number of names above and of values from attemptValues(), or the INSERT gets
// the wrong number of placeholders.
constexpr int ATTEMPT_COLUMN_COUNT = 29;

// Tests whether a value is present, not whether it is zero: 0 is stored as 0, and a missing value
// becomes an invalid QVariant, which the link binds as NULL.
QVariant optionalValue(const std::optional<qint64> &value)
{
    return value ? QVariant(*value) : QVariant();
}

QVariant optionalValue(const std::optional<int> &value)
{
    return value ? QVariant(static_cast<qint64>(*value)) : QVariant();
}

// Ids are stored and compared as text, so a value bound with braces would match no row. The
// store's ids therefore go through this one form.
QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

// Builds the 29 values in the order of ATTEMPT_COLUMNS: 3 here, 16 from setupValues() (station to
// image_bytes) and 10 after them. A new column has to be added at the same place in the list, here
// and in attemptFromRow().
std::vector<QVariant> attemptValues(const UpgradeRecord &r)
{
    std::vector<QVariant> values{idText(r.id), r.started_utc.toMSecsSinceEpoch(),
                                 r.ended_utc ? QVariant(r.ended_utc->toMSecsSinceEpoch()) : QVariant()};
    const QVariantList setup = r.setupValues();
    values.insert(values.end(), setup.begin(), setup.end());
    // The hash is lower-cased here and in whereOf(), so that a filter typed in capitals still
    // matches by plain equality. The two unit counts are derived from the devices and stored with
    // the attempt, which lets summary() do without the device table.
    values.insert(values.end(), {r.image_sha256.toLower(), r.tool_version, r.scan_mode, r.resend_passes,
                                 RecordNames::result(r.result), RecordNames::reason(r.reason), r.stage,
                                 optionalValue(r.duration_ms), static_cast<int>(r.devices.size()), r.unitsPassed()});
    return values;
}

// Gives "?, ?, ?" for 3 and an empty text for 0.
QString placeholders(int count)
{
    QStringList marks;
    for (int i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return marks.join(QStringLiteral(", "));
}

// Reads the columns by position, with `c` moving on by one for each. The last two, units and
// units_passed, are not read, since the record derives them from its devices; those are left empty
// here and filled in by find().
UpgradeRecord attemptFromRow(const SqlRow &row)
{
    UpgradeRecord r;
    int c = 0;
    r.id = QUuid(row.text(c++));
    r.started_utc = QDateTime::fromMSecsSinceEpoch(row.integer(c++), Qt::UTC);
    // `c` must not move inside the condition: the column is skipped once below, whether it was
    // NULL or not. Otherwise all later fields would shift by one.
    if (!row.isNull(c))
        r.ended_utc = QDateTime::fromMSecsSinceEpoch(row.integer(c), Qt::UTC);
    ++c;
    r.station = row.text(c++);
    r.operator_name = row.text(c++);
    r.front_end = row.text(c++);
    r.port = row.text(c++);
    r.dongle_serial = row.text(c++);
    r.dongle_vid_pid = row.text(c++);
    r.rf_power_dbm = static_cast<int>(row.integer(c++));
    r.rf_freq_mhz = static_cast<int>(row.integer(c++));
    r.rf_addr = row.text(c++);
    r.baud = static_cast<int>(row.integer(c++));
    r.packet_bytes = static_cast<int>(row.integer(c++));
    r.pack_wait = static_cast<int>(row.integer(c++));
    r.pause_ms = static_cast<int>(row.integer(c++));
    r.sector_bytes = static_cast<int>(row.integer(c++));
    r.image_name = row.text(c++);
    r.image_bytes = row.integer(c++);
    r.image_sha256 = row.text(c++);
    r.tool_version = row.text(c++);
    r.scan_mode = static_cast<int>(row.integer(c++));
    r.resend_passes = static_cast<int>(row.integer(c++));
    // A name this program does not know does not fail the read: an unknown result becomes
    // Interrupted and an unknown reason None.
    r.result = RecordNames::resultByName(row.text(c++)).value_or(RecordResult::Interrupted);
    r.reason = RecordNames::reasonByName(row.text(c++)).value_or(RecordReason::None);
    r.stage = row.text(c++);
    if (!row.isNull(c))
        r.duration_ms = row.integer(c);
    return r;
}

// The WHERE clause of a filter over upgrade_attempt a, and its values.
QString whereOf(const RecordFilter &f, std::vector<QVariant> &params)
{
    // Each condition pushes its values right after its own placeholders, so `params` stays in the
    // order of the question marks. A caller that adds placeholders must put them after this clause
    // and push their values afterwards, as find() does for its limit.
    QStringList conditions;
    if (f.from_utc) {
        conditions << QStringLiteral("a.started_ms >= ?");
        params.emplace_back(f.from_utc->toMSecsSinceEpoch());
    }
    // The end is exclusive, so adjoining ranges share no attempt: one that starts exactly at
    // midnight belongs to the range beginning there, not to the one ending there.
    if (f.to_utc) {
        conditions << QStringLiteral("a.started_ms < ?");
        params.emplace_back(f.to_utc->toMSecsSinceEpoch());
    }
    if (!f.station.isEmpty()) {
        conditions << QStringLiteral("a.station = ?");
        params.emplace_back(f.station);
    }
    if (!f.port.isEmpty()) {
        conditions << QStringLiteral("a.port = ?");
        params.emplace_back(f.port);
    }
    if (!f.image_sha256.isEmpty()) {
        conditions << QStringLiteral("a.image_sha256 = ?");
        params.emplace_back(f.image_sha256.toLower());
    }
    if (f.result) {
        conditions << QStringLiteral("a.result = ?");
        params.emplace_back(RecordNames::result(*f.result));
    }
    // EXISTS keeps an attempt to one row even if the device appears in it more than once; a join
    // would repeat it.
    if (f.device_id) {
        conditions << QStringLiteral(
            "EXISTS (SELECT 1 FROM device_outcome d WHERE d.attempt_id = a.id AND d.device_id = ?)");
        params.emplace_back(*f.device_id);
    }
    // An empty list sets no condition at all, so it selects all attempts rather than none. Callers
    // with a list that may be empty have to check it first.
    if (!f.ids.empty()) {
        QStringList marks;
        for (const QUuid &id : f.ids) {
            marks << QStringLiteral("?");
            params.emplace_back(idText(id));
        }
        conditions << QStringLiteral("a.id IN (%1)").arg(marks.join(QStringLiteral(", ")));
    }
    return conditions.isEmpty() ? QString() : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
}

} // namespace

// Takes ownership; a link set earlier is destroyed here.
void SqlRecordStore::setLink(std::unique_ptr<SqlLink> link_)
{
    link = std::move(link_);
}

// Returns false in all cases, so callers can return its result directly. The link's message is
// fetched at the time of the call, and without a link the text stands alone.
bool SqlRecordStore::fail(const QString &what)
{
    error = link ? QStringLiteral("%1: %2").arg(what, link->lastError()) : what;
    return false;
}

// Gives 0 when there is no link, no version table or the read failed; to migrate(), 0 means that
// all steps from version 1 on are due.
int SqlRecordStore::schemaVersion()
{
    if (!link)
        return 0;
    // The table is looked up first because selecting from a missing one is an error, and in
    // PostgreSQL an error inside a transaction makes the rest of that transaction fail. migrate()
    // calls this inside one.
    const std::optional<bool> exists = hasSchemaTable();
    if (!exists || !*exists)
        return 0;
    int version = 0;
    if (!link->select(QStringLiteral("SELECT version FROM schema_version"), {},
                      [&](const SqlRow &row) { version = static_cast<int>(row.integer(0)); })) {
        fail(QStringLiteral("reading the schema version"));
        return 0;
    }
    return version;
}

bool SqlRecordStore::migrate()
{
    if (!link)
        return fail(QStringLiteral("not connected"));
    // Nothing to do (the usual case) needs no write right on the schema.
    int version = schemaVersion();
    if (version == RecordSchema::CURRENT_VERSION)
        return true;
    if (!link->beginWrite())
        return fail(QStringLiteral("starting the schema update"));
    if (!lockForMigration()) {
        link->rollback();
        return fail(QStringLiteral("locking the schema"));
    }
    // Read again under the lock: another program may have migrated between the first look and now,
    // and its steps must not run twice.
    version = schemaVersion();
    if (version > RecordSchema::CURRENT_VERSION) {
        link->rollback();
        // Set directly instead of through fail(), because no statement has failed and the link has
        // no message to add.
        error = QStringLiteral("the records were written by a newer version of the tool (schema %1, this one "
                               "knows %2)")
                    .arg(version)
                    .arg(RecordSchema::CURRENT_VERSION);
        return false;
    }
    // Steps run in the order steps() lists them, and those already applied are skipped: at version
    // 1 with 3 as the current one, steps 2 and 3 run. All share the transaction, so a failure in
    // step 3 also undoes step 2.
    for (const RecordSchema::Step &step : RecordSchema::steps()) {
        if (step.version <= version)
            continue;
        QStringList statements = step.statements;
        if (isLocalFile())
            statements += step.sqlite_only;
        for (const QString &sql : statements) {
            if (!link->exec(sql)) {
                // Kept before the rollback, which runs a statement of its own and could replace
                // the link's message.
                const QString why = link->lastError();
                link->rollback();
                error = QStringLiteral("updating the schema to version %1: %2").arg(step.version).arg(why);
                return false;
            }
        }
    }
    // This updates and does not insert, so the steps themselves must have put a row into
    // schema_version.
    if (!link->exec(QStringLiteral("UPDATE schema_version SET version = ?"), {RecordSchema::CURRENT_VERSION}) ||
        !link->commit()) {
        link->rollback();
        return fail(QStringLiteral("updating the schema"));
    }
    return true;
}

// With `if_absent`, an id that exists already counts as success and leaves changes() at 0, which
// is how insertIfAbsent() tells the two apart. Without it, the same conflict is an error. The
// caller provides the transaction.
bool SqlRecordStore::insertAttempt(const UpgradeRecord &record, bool if_absent)
{
    QString sql = QStringLiteral("INSERT INTO upgrade_attempt (%1) VALUES (%2)")
                      .arg(ATTEMPT_COLUMNS, placeholders(ATTEMPT_COLUMN_COUNT));
    if (if_absent)
        sql += QStringLiteral(" ON CONFLICT (id) DO NOTHING");
    return link->exec(sql, attemptValues(record));
}

bool SqlRecordStore::writeDevices(const UpgradeRecord &record, bool replace)
{
    const QString id = idText(record.id);
    // A new attempt has none yet: a line role that may only insert adds them.
    if (replace && !link->exec(QStringLiteral("DELETE FROM device_outcome WHERE attempt_id = ?"), {id}))
        return false;
    // Numbers the devices from 0 in the record's order; find() sorts by this to give them back in
    // the same order.
    int position = 0;
    for (const DeviceOutcome &d : record.devices) {
        if (!link->exec(QStringLiteral("INSERT INTO device_outcome (attempt_id, position, device_id, outcome, "
                                       "answered_id, answered_sum) VALUES (?, ?, ?, ?, ?, ?)"),
                        {id, position++, d.device_id, d.outcome, optionalValue(d.answered_id),
                         optionalValue(d.answered_sum)}))
            return false;
    }
    return true;
}

bool SqlRecordStore::begin(const UpgradeRecord &record)
{
    if (!link)
        return fail(QStringLiteral("not connected"));
    if (!link->beginWrite())
        return fail(QStringLiteral("starting the record"));
    if (!insertAttempt(record, false) || !writeDevices(record, false) || !link->commit()) {
        // The message is taken before the rollback, so it tells why the write failed and not how
        // the rollback went.
        const bool failed = fail(QStringLiteral("writing the record"));
        link->rollback();
        return failed;
    }
    return true;
}

// Overwrites the stored attempt with the record, or inserts it if begin() never got it into the
// database. The device rows are replaced as a whole, and all of it takes effect together or not at
// all.
bool SqlRecordStore::complete(const UpgradeRecord &record)
{
    if (!link)
        return fail(QStringLiteral("not connected"));
    if (!link->beginWrite())
        return fail(QStringLiteral("starting the record's end"));
    // The id moves from the front to the back: (id, started, ..., passed) becomes (started, ...,
    // passed, id), matching 28 SET placeholders followed by the one in WHERE.
    const std::vector<QVariant> all = attemptValues(record);
    // Everything but the id, then the id for the WHERE.
    std::vector<QVariant> params(all.begin() + 1, all.end());
    params.push_back(all.front());
    QStringList columns = ATTEMPT_COLUMNS.split(QStringLiteral(", "));
    columns.removeFirst();
    // The join puts " = ?, " between the names and the template adds the last " = ?": columns a
    // and b give "SET a = ?, b = ?".
    const QString sql = QStringLiteral("UPDATE upgrade_attempt SET %1 = ? WHERE id = ?")
                            .arg(columns.join(QStringLiteral(" = ?, ")));
    bool ok = link->exec(sql, params);
    // Must be asked before another statement runs, as changes() speaks of the last one. No changed
    // row means that the attempt is not stored yet.
    if (ok && link->changes() == 0)
        ok = insertAttempt(record, false);
    // A record that is still running can be saved here too; the attemptFinished() hook is then
    // left out. For a finished one the hook runs before the commit, so its failure undoes the
    // whole update.
    const bool finished = record.result != RecordResult::Running;
    if (!ok || !writeDevices(record, true) || (finished && !attemptFinished(record.id)) || !link->commit()) {
        const bool failed = fail(QStringLiteral("completing the record"));
        link->rollback();
        return failed;
    }
    return true;
}

std::optional<std::vector<QUuid>> SqlRecordStore::runningAttempts()
{
    if (!link) {
        fail(QStringLiteral("not connected"));
        return std::nullopt;
    }
    std::vector<QUuid> ids;
    if (!link->select(QStringLiteral("SELECT id FROM upgrade_attempt WHERE result = 'running' ORDER BY started_ms"),
                      {}, [&](const SqlRow &row) { ids.emplace_back(row.text(0)); })) {
        fail(QStringLiteral("reading the running attempts"));
        return std::nullopt;
    }
    return ids;
}

// Succeeds without a change if the attempt is no longer running, so it can be repeated and does
// not overwrite a result that complete() stored in the meantime.
bool SqlRecordStore::markInterrupted(const QUuid &id)
{
    if (!link)
        return fail(QStringLiteral("not connected"));
    if (!link->beginWrite())
        return fail(QStringLiteral("marking an attempt"));
    // When it ended is not known: the end stays empty.
    bool ok =
        link->exec(QStringLiteral("UPDATE upgrade_attempt SET result = ?, reason = ? WHERE id = ? AND result = ?"),
                   {RecordNames::result(RecordResult::Interrupted), RecordNames::reason(RecordReason::Unfinished),
                    idText(id), RecordNames::result(RecordResult::Running)});
    if (ok && link->changes() == 0) {
        link->rollback();
        return true; // finished meanwhile, or not there at all
    }
    // The chain stops at the first failure, so the message read below belongs to the statement
    // that failed.
    ok = ok &&
         link->exec(QStringLiteral("UPDATE device_outcome SET outcome = 'interrupted' WHERE attempt_id = ?"),
                    {idText(id)}) &&
         attemptFinished(id) && link->commit();
    if (!ok) {
        fail(QStringLiteral("marking an attempt interrupted"));
        link->rollback();
    }
    return ok;
}

// All or nothing: one failing record takes back those added before it. The result counts new
// attempts, so 5 records of which 2 exist give 3. The attemptFinished() hook is not called for
// them.
std::optional<int> SqlRecordStore::insertIfAbsent(const std::vector<UpgradeRecord> &records)
{
    if (!link) {
        fail(QStringLiteral("not connected"));
        return std::nullopt;
    }
    if (!link->beginWrite()) {
        fail(QStringLiteral("starting to add records"));
        return std::nullopt;
    }
    int added = 0;
    for (const UpgradeRecord &record : records) {
        if (!insertAttempt(record, true)) {
            fail(QStringLiteral("adding a record"));
            link->rollback();
            return std::nullopt;
        }
        // Has to come before writeDevices(), whose own inserts would change the count.
        if (link->changes() == 0)
            continue; // there already: its devices are there too
        ++added;
        if (!writeDevices(record, false)) {
            fail(QStringLiteral("adding a record's devices"));
            link->rollback();
            return std::nullopt;
        }
    }
    if (!link->commit()) {
        fail(QStringLiteral("adding records"));
        link->rollback();
        return std::nullopt;
    }
    return added;
}

// Runs the same selection as a subquery in two statements, first for the attempts and then for
// their devices, and joins the two by id. No match gives an empty list; nullopt means failure.
std::optional<std::vector<UpgradeRecord>> SqlRecordStore::find(const RecordFilter &filter)
{
    if (!link) {
        fail(QStringLiteral("not connected"));
        return std::nullopt;
    }
    std::vector<QVariant> params;
    QString selection = QStringLiteral("SELECT a.id FROM upgrade_attempt a") + whereOf(filter, params);
    // The page is picked newest first, while the result is sorted oldest first: of 100 attempts,
    // limit 10 and offset 20 pick the 71st to 80th oldest. The id settles equal start times, so
    // both statements pick the same page. Without a limit, the offset is ignored.
    if (filter.limit) {
        selection += QStringLiteral(" ORDER BY a.started_ms DESC, a.id DESC LIMIT ? OFFSET ?");
        params.emplace_back(*filter.limit);
        params.emplace_back(filter.offset.value_or(0));
    }
    std::vector<UpgradeRecord> records;
    QStringList columns = ATTEMPT_COLUMNS.split(QStringLiteral(", "));
    for (QString &c : columns)
        c.prepend(QStringLiteral("b."));
    const QString sql = QStringLiteral("SELECT %1 FROM upgrade_attempt b WHERE b.id IN (%2) "
                                       "ORDER BY b.started_ms, b.id")
                            .arg(columns.join(QStringLiteral(", ")), selection);
    if (!link->select(sql, params, [&](const SqlRow &row) { records.push_back(attemptFromRow(row)); })) {
        fail(QStringLiteral("reading the records"));
        return std::nullopt;
    }
    // Points into `records`, which must not grow from here on, or the pointers would dangle.
    std::map<QString, UpgradeRecord *> by_id;
    for (UpgradeRecord &r : records)
        by_id[idText(r.id)] = &r;
    const QString devices = QStringLiteral("SELECT attempt_id, device_id, outcome, answered_id, answered_sum "
                                           "FROM device_outcome WHERE attempt_id IN (%1) "
                                           "ORDER BY attempt_id, position")
                                .arg(selection);
    const bool ok = link->select(devices, params, [&](const SqlRow &row) {
        const auto it = by_id.find(row.text(0));
        // The two reads are separate statements, so an attempt stored between them can show up in
        // the second one alone. Its devices have no record to go to.
        if (it == by_id.end())
            return;
        DeviceOutcome d;
        d.device_id = static_cast<int>(row.integer(1));
        d.outcome = row.text(2);
        if (!row.isNull(3))
            d.answered_id = static_cast<int>(row.integer(3));
        if (!row.isNull(4))
            d.answered_sum = static_cast<int>(row.integer(4));
        it->second->devices.push_back(d);
    });
    if (!ok) {
        fail(QStringLiteral("reading the device outcomes"));
        return std::nullopt;
    }
    return records;
}

std::optional<std::vector<SummaryRow>> SqlRecordStore::summary(const RecordFilter &filter)
{
    if (!link) {
        fail(QStringLiteral("not connected"));
        return std::nullopt;
    }
    // Limit and offset are not applied: the summary covers all attempts that match the conditions.
    std::vector<QVariant> params;
    QString where = whereOf(filter, params);
    where += where.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ");
    where += QStringLiteral("a.result <> 'running'");
    const QString sql = QStringLiteral("SELECT a.started_ms, a.ended_ms, a.duration_ms, a.image_sha256, "
                                       "a.image_name, a.units, a.units_passed FROM upgrade_attempt a") +
                        where;
    RecordSummaryBuilder builder;
    const bool ok = link->select(sql, params, [&](const SqlRow &row) {
        // The two texts are views that end with this row; the builder copies what it keeps.
        builder.add(row.integer(0), row.isNull(1) ? std::nullopt : std::optional<qint64>(row.integer(1)),
                    row.isNull(2) ? std::nullopt : std::optional<qint64>(row.integer(2)), row.utf8(3), row.utf8(4),
                    static_cast<int>(row.integer(5)), static_cast<int>(row.integer(6)));
    });
    if (!ok) {
        fail(QStringLiteral("reading the summary"));
        return std::nullopt;
    }
    return builder.rows();
}

// The remembered group saves a map lookup while day and image stay the same. The pointer remains
// valid as the map grows, because std::map does not move its elements. Rows in another order give
// the same groups, just with more lookups.
RecordSummaryBuilder::Group &RecordSummaryBuilder::groupOf(qint64 day, std::string_view image_sha256)
{
    if (last_group && day == last_day && image_sha256 == last_sha)
        return *last_group;
    last_day = day;
    last_sha.assign(image_sha256);
    last_group = &groups[{day, last_sha}];
    return *last_group;
}

void RecordSummaryBuilder::add(qint64 started_ms, std::optional<qint64> ended_ms, std::optional<qint64> duration_ms,
                               std::string_view image_sha256, std::string_view image_name, int units,
                               int units_passed)
{
    // Rounds down before 1970 as well: -1 ms gives day -1, where plain division would give 0 and
    // merge two days. An attempt running past midnight counts for the day it started.
    const qint64 day = started_ms >= 0 ? started_ms / MS_PER_DAY : (started_ms - MS_PER_DAY + 1) / MS_PER_DAY;
    Group &g = groupOf(day, image_sha256);
    // Without a stored end, the start plus the duration stands in, and without a duration the
    // start itself.
    const qint64 end_ms = ended_ms.value_or(started_ms + duration_ms.value_or(0));
    // The first attempt sets both bounds; otherwise the initial 0 would win the minimum below and
    // stretch the span back to 1970.
    if (g.attempts == 0) {
        g.first_start_ms = started_ms;
        g.last_end_ms = end_ms;
    }
    // If one hash comes with several names, the name added last stays. Comparing first avoids
    // writing the same name again for each row.
    if (g.image_name != image_name)
        g.image_name.assign(image_name);
    ++g.attempts;
    g.units += units;
    g.passed += units_passed;
    g.first_start_ms = std::min(g.first_start_ms, started_ms);
    g.last_end_ms = std::max(g.last_end_ms, end_ms);
    if (duration_ms)
        g.durations_ms.push_back(*duration_ms);
}

// Gives the groups in the map's order, by day and then by hash. It changes nothing in the builder,
// so more rows can be added afterwards.
std::vector<SummaryRow> RecordSummaryBuilder::rows() const
{
    std::vector<SummaryRow> rows;
    const QDate epoch(1970, 1, 1);
    for (const auto &[key, g] : groups) {
        SummaryRow row;
        row.day = epoch.addDays(key.first);
        row.image_sha256 = QString::fromStdString(key.second);
        row.image_name = QString::fromStdString(g.image_name);
        row.attempts = g.attempts;
        row.units = g.units;
        row.passed = g.passed;
        row.failed = g.units - g.passed;
        row.pass_rate = g.units > 0 ? static_cast<double>(g.passed) / g.units : 0.0;
        // A copy, since nth_element reorders its input. A group without durations leaves the
        // median as SummaryRow initialises it.
        std::vector<qint64> d = g.durations_ms;
        if (!d.empty()) {
            const size_t mid = d.size() / 2;
            // Places the middle value without a full sort, with nothing larger before it. For
            // 4000, 1000, 3000 and 2000 ms, index 2 gets 3000; the largest before it is 2000, so
            // the median is 2500 ms, or 2.5 s.
            std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(mid), d.end());
            double median = static_cast<double>(d[mid]);
            if (d.size() % 2 == 0) {
                const qint64 below = *std::max_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(mid));
                median = (median + static_cast<double>(below)) / 2;
            }
            row.median_duration_s = median / 1000.0;
        }
        // From the first start to the last end, pauses included: 8 units within 30 minutes give 16
        // per hour. The lower bound prevents a division by zero and caps one unit with no span at
        // 3600 per hour.
        const qint64 span_ms = std::max(g.last_end_ms - g.first_start_ms, MIN_SPAN_MS);
        row.units_per_hour = g.units / (static_cast<double>(span_ms) / MS_PER_HOUR);
        rows.push_back(row);
    }
    return rows;
}
