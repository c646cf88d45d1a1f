/*
 * Reserves serial ranges in the shared database and records afterwards what became of them. A
 * reservation is one transaction, tried up to five times: it waits for its turn, plans from the
 * job's locked cursor, looks for repeats, then inserts the ranges and moves the cursor before
 * COMMIT. Ids reach the caller only when that COMMIT is confirmed. Two tests guard against
 * repeats: the exact one made here on rows the server proposes, and the server's coarser one on
 * spans, which also catches a range committed since the look-up. The steps pass on whether to stop
 * or try again, with the reason kept in the reservation.
 */
#include "ledger/postgres/pg_ledger.h"

#include <algorithm>
#include <set>

#include "ledger/ledger_rules.h"
#include "ledger/postgres/pg_engine.h"
#include "ledger/station_name.h"

namespace tarvex {

namespace pg_engine {

namespace {

// A refusal names earlier ranges; past this many it stops looking.
constexpr size_t REFUSAL_CONFLICTS_MAX = 1000;
// Runs that met at the server's guard or in a deadlock try again, this often.
constexpr int RESERVE_ATTEMPTS = 5;

// Eight digits with leading zeros: 4096 becomes `0x00001000`, ten characters and the terminator,
// which fit in `text`.
std::string Hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// The 23 parameters of INSERT_RANGE. They are matched by position alone, so a change of order or
// number here must be made in the statement too.
Params RangeParams(const LedgerRange& r, const std::optional<std::string>& source, bool excepted) {
    const std::optional<SpanKey> key = SpanKeyOf(r.range);
    Params p;
    p.Add(int64_t(r.range.address))
        .Add(int64_t(r.range.width))
        .AddBool(r.range.bigEndian)
        .Add(int64_t(r.range.first))
        .Add(int64_t(r.range.step))
        .Add(r.range.count)
        .AddBool(r.range.step != 0)
        .Add(key ? std::optional<int64_t>(key->lo) : std::nullopt)
        .Add(key ? std::optional<int64_t>(key->hi) : std::nullopt)
        .Add(r.time)
        .Add(r.station)
        .Add(r.programmer)
        .Add(r.file)
        .Add(r.sha256)
        .Add(r.jobFile)
        .Add(r.jobId)
        .AddBool(r.allowedOverlap)
        .AddBool(r.toEnd)
        .Add(RangeOutcomeName(r.outcome));
    // Stored as NULL when not known, which RangeOfRow reads back as no value. Params has no
    // overload for an optional bool or string, hence the branches here and for `source`.
    if (r.mayHold) {
        p.AddBool(*r.mayHold);
    } else {
        p.AddNull();
    }
    if (source) {
        p.Add(*source);
    } else {
        p.AddNull();
    }
    p.AddBool(excepted);
    p.Add(r.identity);
    return p;
}

}  // namespace

// Turns a failed statement into the ledger's own error. The flags set by the connection come
// before the SQLSTATE, which is empty when the connection was lost; a stop by the caller is tested
// first and so is never reported as a lost connection or a busy ledger.
LedgerStatus PgLedger::Failure(const Result& result) const {
    const std::string why = m_secrets.Scrubbed(result.Message());
    const std::string at = "the ledger " + m_shown;
    if (result.cancelled) {
        return {LedgerError::Cancelled, "stopped while waiting for " + at};
    }
    if (result.lost) {
        return {LedgerError::Connection, at + " cannot be reached: " + why};
    }
    const std::string state = result.State();
    if (state == sql::LOCK_NOT_AVAILABLE || state == sql::QUERY_CANCELED) {
        // Rounded up to whole seconds, so that a short wait is not shown as 0 s: 1500 gives 2499 /
        // 1000 = 2, and 200 gives 1.
        return {LedgerError::Busy, at + " is busy: another run held it for more than " +
                                       std::to_string((m_options.busyWait.count() + 999) / 1000) +
                                       " s; try again when it is done"};
    }
    if (state == sql::INSUFFICIENT_PRIVILEGE) {
        return {LedgerError::ReadOnly, at + " cannot be written by this role (" + why + ")"};
    }
    if (state == sql::READ_ONLY_TRANSACTION) {
        return {LedgerError::ReadOnly,
                at + " is a server that takes no writes, a standby perhaps (" + why +
                    "); name the primary, or every server with target_session_attrs=read-write"};
    }
    if (state == sql::DISK_FULL) {
        return {LedgerError::Full, at + " cannot be written: the server's disk is full"};
    }
    if (state == sql::UNDEFINED_TABLE) {
        return {LedgerError::NoSchema, at + " has lost its tables (" + why +
                                           "); run `tarvex-cli ledger init " + m_shown + "`"};
    }
    // Whatever has no case above ends here, a deadlock or serialisation failure on the last
    // attempt included.
    return {LedgerError::Io, at + " cannot be used (" + why + ")"};
}

// The answers come back as one flat list, read in the order the statements were added: one for
// each range, and a second where the range has a key. With keys for the first and third of three
// ranges there are five results, and the third range's are at 3 and 4. Both loops must therefore
// agree on what each range sends.
bool PgLedger::FindConflicts(const std::vector<SerialRange>& ranges, size_t limit,
                             std::vector<std::vector<LedgerConflict>>& out, Result& failed) {
    // Every look-up of every range in one round trip.
    std::vector<Connection::Statement> lookups;
    // Kept for the second loop, which must know which ranges sent a second statement.
    std::vector<std::optional<SpanKey>> keys;
    for (const SerialRange& range : ranges) {
        lookups.push_back({sql::OTHER_ORDER, Params()
                                                 .Add(int64_t(range.address))
                                                 .Add(int64_t(range.width))
                                                 .AddBool(range.bigEndian)});
        keys.push_back(SpanKeyOf(range));
        if (const std::optional<SpanKey>& key = keys.back()) {
            lookups.push_back({sql::CANDIDATES, Params()
                                                    .Add(int64_t(range.address))
                                                    .Add(int64_t(range.width))
                                                    .Add(key->lo)
                                                    .Add(key->hi)
                                                    .AddBool(key->moving)});
        }
    }
    const std::vector<Result> found = m_conn->Batch(lookups);
    // Statements after a failing one are not run, so the first bad result in order is the real
    // cause. `out` is untouched then.
    for (const Result& result : found) {
        if (!result.Ok()) {
            failed = result;
            return false;
        }
    }
    // One entry for each range, empty where nothing repeats, so callers can index it like
    // `ranges`.
    out.assign(ranges.size(), {});
    size_t next = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
        std::vector<LedgerConflict>& conflicts = out[i];
        std::set<int64_t> seen;
        const auto add = [&](LedgerConflict conflict) {
            // Both look-ups may return the same recorded range; it is kept once, as first found.
            if (seen.insert(conflict.earlier.id).second) {
                conflicts.push_back(std::move(conflict));
            }
        };
        const Result& other = found[next++];
        if (other.Rows() == 1) {
            if (auto conflict = Repeats(ranges[i], RangeOfRow(other, 0))) {
                add(std::move(*conflict));
            }
        }
        // This result is consumed even if the limit stops the loop below at once; otherwise `next`
        // would point at the wrong answers for the following ranges.
        if (keys[i]) {
            const Result& candidates = found[next++];
            for (int row = 0; row < candidates.Rows() && conflicts.size() < limit; ++row) {
                // The server's rows are only candidates whose spans may meet; Repeats decides
                // whether a number is really shared.
                if (auto conflict = Repeats(ranges[i], RangeOfRow(candidates, row))) {
                    add(std::move(*conflict));
                }
            }
        }
        // Newest first, so that the front is the latest range met, the one a refusal names.
        std::sort(conflicts.begin(), conflicts.end(),
                  [](const LedgerConflict& a, const LedgerConflict& b) {
                      return a.earlier.id > b.earlier.id;
                  });
    }
    return true;
}

bool PgLedger::FindConflicts(const SerialRange& range, size_t limit,
                             std::vector<LedgerConflict>& out, Result& failed) {
    std::vector<std::vector<LedgerConflict>> all;
    if (!FindConflicts(std::vector<SerialRange>{range}, limit, all, failed)) {
        return false;
    }
    out = std::move(all.front());
    return true;
}

// Needs an open transaction: SAVEPOINT is refused outside one, and on an error the caller must
// roll back, since the range may already be inserted without all its overlaps.
Result PgLedger::Insert(const LedgerRange& r, const std::optional<std::string>& source,
                        const std::vector<LedgerConflict>& overlaps, bool mayExcept, int64_t& id) {
    // Recorded over others on purpose, or history as it was: outside the guard.
    const bool excepted = !overlaps.empty();
    Result inserted;
    if (mayExcept && !excepted) {
        // The guard may refuse what the exact test let through (interleaved
        // steps); kept, as asked, outside it.
        if (Result mark = Exec("SAVEPOINT guard"); !mark.Ok()) {
            return mark;
        }
        inserted = Exec(sql::INSERT_RANGE, RangeParams(r, source, false));
        // PostgreSQL fails the whole transaction after an error; going back to the savepoint makes
        // it usable again for the second insert. Only the guard's refusal is handled so, and other
        // errors go to the caller.
        if (!inserted.Ok() && inserted.State() == sql::EXCLUSION_VIOLATION) {
            if (Result back = Exec("ROLLBACK TO SAVEPOINT guard"); !back.Ok()) {
                return back;
            }
            inserted = Exec(sql::INSERT_RANGE, RangeParams(r, source, true));
        }
        // Going back to a savepoint does not remove it, so it is released on both paths. Otherwise
        // they would pile up, one for each range of a long history.
        if (inserted.Ok()) {
            if (Result release = Exec("RELEASE SAVEPOINT guard"); !release.Ok()) {
                return release;
            }
        }
    } else {
        inserted = Exec(sql::INSERT_RANGE, RangeParams(r, source, excepted));
    }
    if (!inserted.Ok() || inserted.Rows() != 1) {
        return inserted;
    }
    id = inserted.Int(0, 0);
    // After the range, because each overlap row refers to the id the insert has just returned.
    for (const LedgerConflict& o : overlaps) {
        const Result overlap =
            Exec(sql::INSERT_OVERLAP,
                 Params().Add(id).Add(o.earlier.id).Add(o.value).AddBool(o.otherOrder));
        if (!overlap.Ok()) {
            return overlap;
        }
    }
    return inserted;
}

// Explains a refusal that has no shared number to show: steps of 2 from 1 and from 2 never meet,
// yet their spans do. The query is a best effort; if it fails or finds nothing, the general text
// stands.
std::string PgLedger::GuardMessage(const SerialRange& range) {
    std::string text = "serial numbers " + SerialRangeText(range) + " at " + Hex32(range.address) +
                       " (" + std::to_string(range.width) +
                       (range.width == 1 ? " byte" : " bytes") +
                       ") share no number with a recorded range, but lie within the span of one";
    const std::optional<SpanKey> key = SpanKeyOf(range);
    if (key) {
        // Repeats the guard's own test to find a range it may have met: both ends of the span
        // belong to it, and excepted ranges do not count. The newest is named.
        const Result near = Exec(
            "SELECT " TARVEX_PG_RANGE_COLUMNS
            " FROM ranges WHERE address = $1 AND width = $2 AND span && int8range($3, $4, '[]') "
            "AND NOT excepted ORDER BY id DESC LIMIT 1",
            Params()
                .Add(int64_t(range.address))
                .Add(int64_t(range.width))
                .Add(key->lo)
                .Add(key->hi));
        if (near.Ok() && near.Rows() == 1) {
            const LedgerRange e = RangeOfRow(near, 0);
            text = "serial numbers " + SerialRangeText(range) + " at " + Hex32(range.address) +
                   " share no number with " + SerialRangeText(e.range) + ", reserved " + e.time +
                   " for " + e.file + " at station " + e.station + " on programmer " +
                   e.programmer + ", but lie within its span";
        }
    }
    return text +
           "; the ledger's server refuses ranges whose spans meet (interleaved steps, say), so "
           "that no station can record a repeat; to keep these numbers, record them on purpose "
           "(--allow-overlap), else choose numbers beyond it";
}

// Clears the ranges because their ids belong to inserts that will be rolled back. The status is
// filled in even when another attempt follows, which starts from an empty reservation. A busy
// ledger or a lost connection is not tried again from here.
PgLedger::Attempt PgLedger::Failed(const Result& r, bool last, Reservation& result) const {
    result.status = Failure(r);
    result.ranges.clear();
    const std::string state = r.State();
    const bool again = state == sql::SERIALIZATION_FAILURE || state == sql::DEADLOCK_DETECTED;
    return again && !last ? Attempt::Again : Attempt::Done;
}

std::vector<Connection::Statement> PgLedger::ReserveOpening(const ReserveRequest& request,
                                                            bool queueForSlot) {
    // The transaction begun and, for a job, its row locked, in one round
    // trip: every run of the job, on any station, waits here in turn for the
    // one before. The row is made on the job's first run only; made at every
    // run, each would wait for the last update's commit and then all rush
    // for the lock at once, in no order.
    const bool job = !request.run.jobId.empty();
    // The order matters to the callers: BEGIN's result is read from the front and the locked
    // cursor from the back. Runs that take the same waits also take them in the same order, so
    // they do not block each other crosswise.
    std::vector<Connection::Statement> opening{{"BEGIN", {}}};
    if (job) {
        opening.push_back({sql::QUEUE_FOR_JOB, Params().Add(request.run.jobId)});
    }
    // Only on later attempts, so that runs which never meet are not held up. Only the two low bits
    // of the format count: address 4096 with format 6 gives `4096/2`, the same slot as format 2.
    if (queueForSlot) {
        opening.push_back(
            {sql::QUEUE_FOR_SLOT, Params().Add(std::to_string(request.rolling.address) + "/" +
                                               std::to_string(request.rolling.format & 3))});
    }
    if (job) {
        opening.push_back({sql::LOCK_CURSOR, Params().Add(request.run.jobId)});
    }
    return opening;
}

bool PgLedger::LockedCursor(const std::string& jobId, const Result& locked,
                            std::optional<int64_t>& cursor, Result& failed) {
    Result row = locked;
    // No row to lock means the job's first run. The row is made and then locked in the same
    // transaction, so a run that fails takes the new row back with it.
    if (row.Rows() == 0) {
        const std::vector<Result> made = m_conn->Batch(
            {{sql::ENSURE_CURSOR, Params().Add(jobId)}, {sql::LOCK_CURSOR, Params().Add(jobId)}});
        for (const Result& r : made) {
            if (!r.Ok()) {
                failed = r;
                return false;
            }
        }
        row = made.back();
    }
    // A row whose cursor is NULL leaves `cursor` empty, as for a job with no number stored yet.
    if (row.Rows() == 1) {
        cursor = row.OptionalInt(0, 0);
    }
    return true;
}

std::optional<PgLedger::Attempt> PgLedger::RefuseRepeats(
    const ReserveRequest& request, const std::vector<LedgerRange>& ranges, bool last,
    std::vector<std::vector<LedgerConflict>>& conflicts, Reservation& result) {
    std::vector<SerialRange> spans;
    for (const LedgerRange& r : ranges) {
        spans.push_back(r.range);
    }
    // With overlaps allowed the look-up still runs, and without a limit, because WriteOverlapping
    // stores each range met.
    const size_t limit = request.run.allowOverlap ? SIZE_MAX : REFUSAL_CONFLICTS_MAX;
    Result lookup;
    if (!ranges.empty() && !FindConflicts(spans, limit, conflicts, lookup)) {
        return Failed(lookup, last, result);
    }
    for (size_t k = 0; k < ranges.size() && !request.run.allowOverlap; ++k) {
        if (!conflicts[k].empty()) {
            // The message is made before the list is cut, so its number covers all that were
            // found: with 25 repeats it names one and counts 24 more, while the caller gets 10.
            result.status = {
                LedgerError::Overlap,
                ConflictMessage(ranges[k].range, conflicts[k].front(), conflicts[k].size() - 1)};
            conflicts[k].resize(std::min<size_t>(conflicts[k].size(), 10));
            result.conflicts = std::move(conflicts[k]);
            return Attempt::Done;
        }
    }
    return std::nullopt;
}

// Results follow the order of the statements: with two ranges and a cursor move, 0 and 1 are the
// inserts, 2 the move and 3 COMMIT. A failed insert keeps the later statements from running,
// COMMIT included, so nothing is stored in part.
std::optional<PgLedger::Attempt> PgLedger::WriteAtOnce(const std::vector<LedgerRange>& ranges,
                                                       const std::optional<Params>& move,
                                                       Transaction& tx, bool last,
                                                       Reservation& result, Result& committed) {
    // Nothing repeats: the ranges, the cursor and the commit in one round trip.
    std::vector<Connection::Statement> writes;
    for (const LedgerRange& r : ranges) {
        writes.push_back({sql::INSERT_RANGE, RangeParams(r, std::nullopt, false)});
    }
    if (move) {
        writes.push_back({sql::MOVE_CURSOR, *move});
    }
    writes.push_back({"COMMIT", {}});
    const std::vector<Result> written = m_conn->Batch(writes);
    for (size_t k = 0; k < ranges.size(); ++k) {
        if (!written[k].Ok()) {
            if (written[k].State() != sql::EXCLUSION_VIOLATION) {
                return Failed(written[k], last, result);
            }
            // The server's guard refused a range: another station's, committed
            // since the look-up, which the next attempt sees and names; met
            // again with nothing to name, it is the guard's coarser test.
            tx.Rollback();
            result.ranges.clear();
            if (!last) {
                return Attempt::Again;
            }
            // GuardMessage asks the server, which would refuse any query in the failed
            // transaction; the rollback above has to come first.
            result.status = {LedgerError::Overlap, GuardMessage(ranges[k].range)};
            return Attempt::Done;
        }
        result.ranges.push_back({written[k].Int(0, 0), ranges[k].programmer, ranges[k].range, {}});
    }
    if (move && !written[ranges.size()].Ok()) {
        return Failed(written[ranges.size()], last, result);
    }
    // Passed on unchecked: the ranges gathered in `result` count only once the caller has seen
    // this succeed.
    committed = written.back();
    return std::nullopt;
}

std::optional<PgLedger::Attempt> PgLedger::WriteOverlapping(
    std::vector<LedgerRange>& ranges, std::vector<std::vector<LedgerConflict>>& conflicts,
    const std::optional<Params>& move, bool last, Reservation& result, Result& committed) {
    // Recorded over earlier ranges on purpose, one by one: each outside the
    // guard where it meets another.
    for (size_t k = 0; k < ranges.size(); ++k) {
        // Marks only the ranges that really repeat a number, not the whole run. One that merely
        // lies within another's span stays unmarked, even though Insert then records it outside
        // the guard.
        ranges[k].allowedOverlap = !conflicts[k].empty();
        int64_t id = 0;
        const Result inserted = Insert(ranges[k], std::nullopt, conflicts[k], true, id);
        if (!inserted.Ok()) {
            return Failed(inserted, last, result);
        }
        // The conflicts are moved out only after Insert has stored them.
        result.ranges.push_back(
            {id, ranges[k].programmer, ranges[k].range, std::move(conflicts[k])});
    }
    if (move) {
        // In the same transaction as the ranges, so the cursor cannot move on without them.
        if (const Result moved = Exec(sql::MOVE_CURSOR, *move); !moved.Ok()) {
            return Failed(moved, last, result);
        }
    }
    committed = m_conn->Exec("COMMIT");
    return std::nullopt;
}

PgLedger::Attempt PgLedger::ReserveOnce(const ReserveRequest& request, bool queueForSlot, bool last,
                                        Reservation& result) {
    // Nothing of an earlier attempt, such as its error or its plan, may remain in the answer.
    result = Reservation{};
    if (LedgerStatus status = EnsureConnected(); !status.Ok()) {
        result.status = status;
        return Attempt::Done;
    }
    const bool job = !request.run.jobId.empty();
    // Holds the locks until it ends. The early returns below rely on its destructor to roll back
    // and so let the next run proceed.
    Transaction tx(*m_conn, ReserveOpening(request, queueForSlot));
    for (const Result& r : tx.Opening()) {
        if (!r.Ok()) {
            // Lost before anything was recorded (a connection the network
            // dropped while idle): once more, on a new one.
            return r.lost && !queueForSlot && !last ? Attempt::Again : Failed(r, last, result);
        }
    }
    std::optional<int64_t> cursor;
    if (Result failed;
        job && !LockedCursor(request.run.jobId, tx.Opening().back(), cursor, failed)) {
        return Failed(failed, last, result);
    }
    // The cursor is used only once its row is locked, so no other run of the job can take the same
    // starting number before this one commits. The job's own next serial counts only when there is
    // a job id.
    const LedgerPlan planned = PlanForLedger(
        request, RunStart(request.rolling, job ? request.jobNextSerial : std::nullopt, cursor));
    result.plan = planned.plan;
    result.toEnd = planned.toEnd;
    if (!planned.status.Ok()) {
        result.status = planned.status;
        return Attempt::Done;
    }
    const std::string station = StationOrHostName(request.run.station);
    std::vector<LedgerRange> ranges;
    // A plan that is not enabled yields no ranges; the steps below then have at most the cursor to
    // write.
    for (size_t k = 0; result.plan.enabled && k < request.programmers.size(); ++k) {
        ranges.push_back(RunRange(request, planned, k, station));
    }
    std::vector<std::vector<LedgerConflict>> conflicts;
    if (const std::optional<Attempt> refused =
            RefuseRepeats(request, ranges, last, conflicts, result)) {
        return *refused;
    }
    result.nextSerial = CursorAfter(planned);
    std::optional<Params> move;
    // Without a next serial the stored cursor is left as it is.
    if (job && result.nextSerial) {
        move = Params().Add(request.run.jobId).Add(*result.nextSerial);
    }
    Result committed;
    // WriteAtOnce can omit the conflicts: RefuseRepeats has already ended the attempt if there
    // were any.
    const std::optional<Attempt> ended =
        request.run.allowOverlap
            ? WriteOverlapping(ranges, conflicts, move, last, result, committed)
            : WriteAtOnce(ranges, move, tx, last, result, committed);
    if (ended) {
        return *ended;
    }
    // COMMIT has been sent, whatever its answer, so the destructor must not end the transaction
    // again.
    tx.Done();
    if (!committed.Ok()) {
        // A connection lost here leaves open whether the server committed. Such a result has no
        // SQLSTATE, so Failed does not ask for another attempt, which might reserve the numbers
        // twice, and it clears the ids.
        const Attempt next = Failed(committed, last, result);
        if (committed.lost) {
            result.status.message +=
                "; the server did not confirm the reservation, so nothing is handed out; run "
                "again";
        }
        return next;
    }
    return Attempt::Done;
}

// Attempts 0 to 4: the first does not queue for the slot, the later ones do, and the fifth is told
// it is the last. As no step asks for another attempt when `last` is set, the loop ends with a
// final answer.
Reservation PgLedger::Reserve(const ReserveRequest& request) {
    Reservation result;
    for (int attempt = 0; attempt < RESERVE_ATTEMPTS; ++attempt) {
        if (ReserveOnce(request, attempt > 0, attempt + 1 == RESERVE_ATTEMPTS, result) ==
            Attempt::Done) {
            break;
        }
    }
    return result;
}

LedgerStatus PgLedger::RecordOutcome(int64_t rangeId, RangeOutcome outcome, bool mayHold,
                                     const RangeOf& of) {
    const auto notRecorded = [&](LedgerStatus status) {
        return OutcomeNotRecorded(rangeId, std::move(status));
    };
    if (LedgerStatus status = EnsureConnected(); !status.Ok()) {
        return notRecorded(status);
    }
    const Params params = Params()
                              .Add(rangeId)
                              .Add(RangeOutcomeName(outcome))
                              .AddBool(mayHold)
                              .Add(of.time)
                              .Add(of.programmer);
    Result set = Exec(sql::SET_OUTCOME, params);
    if (set.lost) {
        // A job takes a while; the server may have dropped an idle connection
        // meanwhile. One new one, then the outcome is reported as not recorded.
        // Had the first one written it before the connection broke, the
        // second finds it there.
        if (LedgerStatus status = Connect(); !status.Ok()) {
            return notRecorded(status);
        }
        set = Exec(sql::SET_OUTCOME, params);
    }
    if (!set.Ok()) {
        return notRecorded(Failure(set));
    }
    // The count comes as text. Anything but one changed row leads to the query below, whose answer
    // lets OutcomeNotWritten tell what the ledger holds instead.
    if (set.Affected() == "1") {
        return {};
    }
    const Result held = Exec(sql::OUTCOME_OF, Params().Add(rangeId));
    if (!held.Ok()) {
        return notRecorded(Failure(held));
    }
    std::optional<HeldOutcome> found;
    // `found` stays empty when no range has this id.
    if (held.Rows() == 1) {
        found = HeldOutcome{held.Text(0, 0),
                            held.Null(0, 1) ? std::nullopt : std::optional<bool>(held.Bool(0, 1)),
                            held.Text(0, 2), held.Text(0, 3)};
    }
    return OutcomeNotWritten(m_shown, rangeId, found, outcome, mayHold, of);
}

// `rangeId` is 0 unless the use was recorded: it is set at the very end, so a failed update does
// not leave the id of the range found.
LedgerStatus PgLedger::RecordUsed(const UsedReport& report, int64_t& rangeId) {
    rangeId = 0;
    // Refused before connecting, since the look-up goes by identity.
    if (report.identity.empty()) {
        return {LedgerError::NoSuchRange, "the ledger " + m_shown +
                                              " holds no range of a "
                                              "programmer without identity"};
    }
    if (LedgerStatus status = EnsureConnected(); !status.Ok()) {
        return status;
    }
    const Result found = Exec(sql::RANGE_OF_PROGRAMMER, Params()
                                                            .Add(report.identity)
                                                            .Add(int64_t(report.address))
                                                            .Add(int64_t(report.width))
                                                            .AddBool(report.bigEndian)
                                                            .Add(int64_t(report.first))
                                                            .Add(int64_t(report.step)));
    if (!found.Ok()) {
        return Failure(found);
    }
    if (found.Rows() == 0) {
        return {LedgerError::NoSuchRange, "the ledger " + m_shown + " holds no range of " +
                                              report.identity + " starting at " +
                                              std::to_string(report.first)};
    }
    const int64_t id = found.Int(0, 0);
    const Result set = Exec(sql::SET_USED, Params().Add(id).Add(report.used).Add(report.time));
    if (!set.Ok()) {
        return Failure(set);
    }
    rangeId = id;
    return {};
}

// `next` is empty both for an unknown job and for one with no number stored. The value is read
// outside any transaction, so another run may move it right after; Reserve reads it again under
// the lock.
LedgerStatus PgLedger::JobCursor(const std::string& jobId, std::optional<int64_t>& next) {
    next.reset();
    if (LedgerStatus status = EnsureConnected(); !status.Ok()) {
        return status;
    }
    const Result found = ExecAnew(sql::CURSOR_OF, Params().Add(jobId));
    if (!found.Ok()) {
        return Failure(found);
    }
    if (found.Rows() == 1) {
        next = found.OptionalInt(0, 0);
    }
    return {};
}

}  // namespace pg_engine

}  // namespace tarvex
