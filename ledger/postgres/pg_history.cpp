// The shared ledger's listing (ranges with their overlaps, streamed through a
// cursor on the server) and the history taken in from job logs.
#include <map>

#include "ledger/postgres/pg_engine.h"

namespace tarvex::pg_engine {

namespace {

// Rows fetched from the listing's cursor at a time.
constexpr int LIST_BATCH = 500;

// Builds a PostgreSQL array literal, so one text parameter carries the whole batch: ids 3, 7 and
// 12 give `{3,7,12}`, and no ranges give `{}`. The size test is true once something follows the
// brace. Integers need no quoting.
std::string IdArray(const std::vector<ListedRange>& batch) {
    std::string text = "{";
    for (const ListedRange& r : batch) {
        if (text.size() > 1) {
            text += ',';
        }
        text += std::to_string(r.range.id);
    }
    text += '}';
    return text;
}

}  // namespace

// Each return after BEGIN leaves the rollback to `tx`, which also closes the cursor. `each` runs
// while that transaction is open: a call from it that starts its own transaction on this ledger,
// such as Reserve, would end this one and the cursor with it.
LedgerStatus PgLedger::List(const ListFilter& filter,
                            const std::function<bool(const ListedRange&)>& each) {
    if (LedgerStatus status = EnsureConnected(); !status.Ok()) {
        return status;
    }
    // One snapshot for the whole listing, while stations go on reserving.
    std::optional<Transaction> tx;
    if (const Result began = BeginAnew(tx, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        !began.Ok()) {
        return Failure(began);
    }
    Params params;
    params.Add(filter.address ? std::optional<int64_t>(*filter.address) : std::nullopt)
        .Add(filter.jobId);
    const Result declared =
        Exec((std::string("DECLARE ledger_list NO SCROLL CURSOR FOR ") + sql::LIST_RANGES).c_str(),
             params);
    if (!declared.Ok()) {
        return Failure(declared);
    }
    // The text is the same for each fetch, so the connection prepares it once.
    const std::string fetch = "FETCH " + std::to_string(LIST_BATCH) + " FROM ledger_list";
    while (true) {
        const Result rows = Exec(fetch.c_str());
        if (!rows.Ok()) {
            return Failure(rows);
        }
        // Only an empty fetch ends the listing, not a short one: 1200 ranges come as 500, 500, 200
        // and then 0 rows.
        if (rows.Rows() == 0) {
            return {};
        }
        std::vector<ListedRange> batch(size_t(rows.Rows()));
        // Range id to index in `batch`, so that an overlap row finds its range whatever order the
        // server returns it in.
        std::map<int64_t, size_t> at;
        for (int row = 0; row < rows.Rows(); ++row) {
            batch[size_t(row)].range = RangeOfRow(rows, row);
            at[batch[size_t(row)].range.id] = size_t(row);
        }
        const std::string ids = IdArray(batch);
        // Two queries for the batch instead of two for each range. Column 0 holds the id of the
        // batch's own range; `at.at` throws on an id that was not asked for.
        for (const bool earlier : {true, false}) {
            const Result overlaps =
                Exec(earlier ? sql::EARLIER_OVERLAPS : sql::LATER_OVERLAPS, Params().Add(ids));
            if (!overlaps.Ok()) {
                return Failure(overlaps);
            }
            for (int row = 0; row < overlaps.Rows(); ++row) {
                ListedRange& listed = batch[at.at(overlaps.Int(row, 0))];
                (earlier ? listed.earlier : listed.later)
                    .push_back({overlaps.Int(row, 1), overlaps.OptionalInt(row, 2),
                                overlaps.Bool(row, 3), overlaps.Bool(row, 4)});
            }
        }
        // Handed out only now, when both overlap lists are filled. A false from `each` ends the
        // listing as a success.
        for (const ListedRange& listed : batch) {
            if (!each(listed)) {
                return {};
            }
        }
    }
}

// The batch is taken in whole or not at all: any failure returns before the commit and `tx` rolls
// back. The caller's `counts` change only after COMMIT is confirmed.
LedgerStatus PgLedger::RecordHistory(const std::vector<HistoryRange>& batch,
                                     HistoryCounts& counts) {
    if (LedgerStatus status = EnsureConnected(); !status.Ok()) {
        return status;
    }
    std::optional<Transaction> tx;
    if (const Result began = BeginAnew(tx, "BEGIN"); !began.Ok()) {
        return Failure(began);
    }
    HistoryCounts added;
    for (const HistoryRange& h : batch) {
        const LedgerRange& r = h.range;
        const Result source = Exec(sql::SOURCE_KNOWN, Params().Add(h.key));
        if (!source.Ok()) {
            return Failure(source);
        }
        bool known = source.Rows() > 0;
        // An entry whose key is not found may still be in the ledger under another source, so it
        // is also compared by time, programmer and numbers. Without a time that comparison is
        // skipped and the key alone decides.
        if (!known && !r.time.empty()) {
            const Result run = Exec(sql::RUN_KNOWN, Params()
                                                        .Add(r.time)
                                                        .Add(r.programmer)
                                                        .Add(int64_t(r.range.address))
                                                        .Add(int64_t(r.range.width))
                                                        .AddBool(r.range.bigEndian)
                                                        .Add(int64_t(r.range.first))
                                                        .Add(int64_t(r.range.step))
                                                        .Add(r.range.count));
            if (!run.Ok()) {
                return Failure(run);
            }
            known = run.Rows() > 0;
        }
        if (known) {
            ++added.known;
            continue;
        }
        std::vector<LedgerConflict> conflicts;
        Result lookup;
        // No limit here: each overlap found is stored with the range, whereas a refusal needs only
        // some of them.
        if (!FindConflicts(r.range, SIZE_MAX, conflicts, lookup)) {
            return Failure(lookup);
        }
        LedgerRange past = r;
        past.imported = true;
        past.allowedOverlap = false;
        int64_t id = 0;
        // The past as it was: kept outside the server's guard where it meets it.
        const Result inserted = Insert(past, h.key, conflicts, true, id);
        if (!inserted.Ok()) {
            return Failure(inserted);
        }
        ++added.recorded;
        // Counts ranges, not overlaps: a range that meets three earlier ones adds 1.
        added.overlapping += conflicts.empty() ? 0 : 1;
    }
    const Result committed = tx->Commit();
    if (!committed.Ok()) {
        return Failure(committed);
    }
    counts.recorded += added.recorded;
    counts.known += added.known;
    counts.overlapping += added.overlapping;
    return {};
}

}  // namespace tarvex::pg_engine
