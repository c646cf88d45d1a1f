// The SQLite ledger's listing (ranges with their overlaps, streamed), the
// history taken in from job logs and a job's cursor.
#include <algorithm>
#include <set>

#include "ledger/sqlite/sqlite_engine.h"

namespace tarvex::sqlite_engine {

// Runs one of the two overlap queries and appends its rows to out. Both texts must yield the same
// four columns in this order: the other range's id, the value, the other-order flag and the
// allowed flag. The end of the rows, SQLITE_DONE, is turned into SQLITE_OK, so that callers have
// one success code to test.
int SqliteLedger::Overlaps(const char* text, int64_t id, std::vector<ListedRange::Overlap>& out) {
    int rc = SQLITE_OK;
    Statement* overlaps = Prepare(text, rc);
    if (!overlaps) {
        return rc;
    }
    overlaps->Bind(1, id);
    while ((rc = overlaps->Step()) == SQLITE_ROW) {
        out.push_back({overlaps->Int(0), overlaps->OptionalInt(1), overlaps->Int(2) != 0,
                       overlaps->Int(3) != 0});
    }
    overlaps->Reset();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Walks the address and width slots by newest range, and within each slot the ranges from newest
// to oldest, handing them over with their overlaps in both directions. When the callback returns
// false the listing stops and still counts as a success.
LedgerStatus SqliteLedger::List(const ListFilter& filter,
                                const std::function<bool(const ListedRange&)>& each) {
    // One snapshot for the whole listing, while runs go on reserving.
    int rc = Exec("BEGIN");
    if (rc != SQLITE_OK) {
        return Failure(rc);
    }
    // Ends the snapshot on every way out, early returns included. It is declared after BEGIN has
    // succeeded, and as the listing only reads, a rollback loses nothing.
    struct End {
        SqliteLedger* self;
        ~End() { self->Exec("ROLLBACK"); }
    } end{this};
    Statement* slots = Prepare(sql::LIST_SLOTS, rc);
    if (!slots) {
        return Failure(rc);
    }
    slots->Bind(1, filter.address ? std::optional<int64_t>(*filter.address) : std::nullopt);
    std::vector<std::pair<int64_t, int64_t>> slotKeys;  // a few: one per address and width
    while ((rc = slots->Step()) == SQLITE_ROW) {
        slotKeys.emplace_back(slots->Int(0), slots->Int(1));
    }
    slots->Reset();
    if (rc != SQLITE_DONE) {
        return Failure(rc);
    }
    for (const auto& [address, width] : slotKeys) {
        Statement* ranges = Prepare(sql::LIST_RANGES, rc);
        if (!ranges) {
            return Failure(rc);
        }
        ranges->Bind(1, address).Bind(2, width).Bind(3, filter.jobId);
        while ((rc = ranges->Step()) == SQLITE_ROW) {
            ListedRange listed;
            listed.range = RangeOfRow(*ranges);
            // A separate result code, because rc still holds SQLITE_ROW for the outer loop, whose
            // statement stays open at its row during these two queries.
            int orc = Overlaps(sql::EARLIER_OVERLAPS, listed.range.id, listed.earlier);
            if (orc == SQLITE_OK) {
                orc = Overlaps(sql::LATER_OVERLAPS, listed.range.id, listed.later);
            }
            if (orc != SQLITE_OK) {
                ranges->Reset();
                return Failure(orc);
            }
            if (!each(listed)) {
                ranges->Reset();
                return {};
            }
        }
        ranges->Reset();
        if (rc != SQLITE_DONE) {
            return Failure(rc);
        }
    }
    return {};
}

// Adds job-log ranges in one transaction, skipping those already held. Each insert is visible to
// the checks that follow, so a key that occurs twice in one batch is recorded once and counted as
// known the second time.
LedgerStatus SqliteLedger::RecordHistory(const std::vector<HistoryRange>& batch,
                                         HistoryCounts& counts) {
    WriteTransaction tx(m_db);
    if (tx.Began() != SQLITE_OK) {
        return Failure(tx.Began());
    }
    HistoryCounts added;
    int rc = SQLITE_OK;
    for (const HistoryRange& h : batch) {
        const LedgerRange& r = h.range;
        Statement* source = Prepare(sql::SOURCE_KNOWN, rc);
        if (!source) {
            return Failure(rc);
        }
        source->Bind(1, h.key);
        rc = source->Step();
        source->Reset();
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            return Failure(rc);
        }
        bool known = rc == SQLITE_ROW;
        // A range the run reserved itself has no source key, so it is also looked for by time,
        // programmer and range.
        if (!known && !r.time.empty()) {
            Statement* run = Prepare(sql::RUN_KNOWN, rc);
            if (!run) {
                return Failure(rc);
            }
            run->Bind(1, r.time)
                .Bind(2, r.programmer)
                .Bind(3, int64_t(r.range.address))
                .Bind(4, int64_t(r.range.width))
                .Bind(5, int64_t(r.range.bigEndian))
                .Bind(6, int64_t(r.range.first))
                .Bind(7, int64_t(r.range.step))
                .Bind(8, r.range.count);
            rc = run->Step();
            run->Reset();
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
                return Failure(rc);
            }
            known = rc == SQLITE_ROW;
        }
        if (known) {
            ++added.known;
            continue;
        }
        // History is not refused for overlapping, so the search has no limit. Earlier means a
        // lower id here: a range taken in now gets a higher id than one reserved before, even if
        // its own time is older.
        std::vector<LedgerConflict> conflicts;
        if ((rc = FindConflicts(r.range, SIZE_MAX, conflicts)) != SQLITE_OK) {
            return Failure(rc);
        }
        // Insert has no column for imported; the row queries tell history by source IS NOT NULL.
        LedgerRange past = r;
        past.imported = true;
        past.allowedOverlap = false;
        int64_t id = 0;
        if ((rc = Insert(past, h.key, conflicts, id)) != SQLITE_OK) {
            return Failure(rc);
        }
        ++added.recorded;
        added.overlapping += conflicts.empty() ? 0 : 1;
    }
    if ((rc = tx.Commit()) != SQLITE_OK) {
        return Failure(rc);
    }
    // Added only after the commit: a batch of five with two known and one of the rest overlapping
    // adds 3 recorded, 2 known and 1 overlapping.
    counts.recorded += added.recorded;
    counts.known += added.known;
    counts.overlapping += added.overlapping;
    return {};
}

// A job without a cursor is a success that leaves next empty.
LedgerStatus SqliteLedger::JobCursor(const std::string& jobId, std::optional<int64_t>& next) {
    const int rc = Cursor(jobId, next);
    return rc == SQLITE_OK ? LedgerStatus{} : Failure(rc);
}

}  // namespace tarvex::sqlite_engine
