/*
 * Settles which serial ledger a front end works with, opens it and brings it up to date before
 * handing it over. OpenRunLedger resolves the location, opens the ledger, has the outcomes owed to
 * it recorded and, for a default ledger made for the first time, takes in the default job log.
 * UsedReportOf turns the job read from a programmer into a report, which RecordCameBack passes to
 * a ledger opened the same way.
 */
#include "download/run_ledger.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "job/job_log.h"
#include "ledger/log_import.h"
#include "platform/paths.h"

namespace tarvex {

namespace {

bool FileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(PathFromUtf8(path), ec);
}

// With 12 recorded, 3 overlapping and 2 elsewhere the note ends "12 ranges, 3 of them overlapping;
// 2 ranges recorded in other ledgers left there". An import that stopped early still tells its
// counts, followed by the reason.
std::string ImportNote(const LogImport& import, const std::string& log) {
    std::string note = "took the job log " + log +
                       " into the new serial ledger: " + std::to_string(import.counts.recorded) +
                       " ranges";
    if (import.counts.overlapping > 0) {
        note += ", " + std::to_string(import.counts.overlapping) + " of them overlapping";
    }
    if (import.elsewhere > 0) {
        note += "; " + std::to_string(import.elsewhere) +
                " ranges recorded in other ledgers left there";
    }
    if (!import.status.Ok()) {
        note += "; stopped: " + import.status.message;
    }
    if (!import.unreadable.empty()) {
        note += "; " + std::to_string(import.unreadable.size()) +
                " lines could not be read (tarvex-cli ledger import lists them)";
    }
    return note;
}

}  // namespace

std::string RunLedgerLocation(const std::string& given, bool simulated) {
    return given.empty() ? DefaultLedgerPath(simulated) : given;
}

RunLedgerOpen OpenRunLedger(const std::string& given, bool simulated, bool create,
                            const LedgerOpenOptions& options) {
    RunLedgerOpen result;
    result.location = RunLedgerLocation(given, simulated);
    if (result.location.empty()) {
        // The Missing error lets RecordCameBack treat a station without a home folder like one
        // without a ledger.
        result.opened.status = {LedgerError::Missing,
                                "no serial ledger: no home folder found (--ledger PATH names one)"};
        return result;
    }
    const bool isDefault = given.empty();
    if (IsServerLocation(result.location)) {
        LedgerOpenOptions open = options;
        result.opened = OpenLedger(result.location, open);
        if (result.opened.passwordInLocation) {
            result.passwordNote = LEDGER_PASSWORD_NOTE;
        }
        // The full location goes in, as WriteOwedOutcomes derives both its key and its shown text
        // from it; redaction follows.
        if (result.opened.ledger) {
            result.late =
                WriteOwedOutcomes(*result.opened.ledger, result.location, OwedOutcomesPath());
        }
        result.location = RedactedLocation(result.location);
        return result;
    }
    const std::string log = isDefault ? DefaultJobLogPath() : std::string();
    // Worked out before OpenLedger, which may make the file: afterwards a new ledger could not be
    // told from an old one.
    const bool first = isDefault && !FileExists(result.location);
    LedgerOpenOptions open = options;
    // This overrides the `create` in `options`. With `create` false, a missing default ledger is
    // still made if there is a job log to take in; a ledger named by the caller is not.
    open.create = create || (first && !log.empty() && FileExists(log));
    result.opened = OpenLedger(result.location, open);
    if (result.opened.passwordInLocation) {
        result.passwordNote = LEDGER_PASSWORD_NOTE;
    }
    if (result.opened.ledger) {
        result.late = WriteOwedOutcomes(*result.opened.ledger, result.location, OwedOutcomesPath());
    }
    // Shown, stored and logged without its password.
    result.location = RedactedLocation(result.location);
    // Happens once, since at the next open the file exists and `first` is false. LedgerKey gives
    // this ledger's location the form that log lines use.
    if (first && result.opened.ledger && !log.empty() && FileExists(log)) {
        // Ranges the log says another ledger holds (a job file's, a
        // server's) stay that ledger's alone.
        const LogImport import = ImportJobLog(*result.opened.ledger, log, std::string(),
                                              LedgerKey(result.opened.ledger->Location()));
        result.imported = ImportNote(import, log);
        result.importIncomplete = !import.Complete();
    }
    return result;
}

std::optional<UsedReport> UsedReportOf(const std::string& identity, const ConnectReadResult& read) {
    if (identity.empty() || !read.jobRead || read.record[0] != JOB_RECORD_MARK) {
        return std::nullopt;
    }
    const JobRecord record = DecodeJobRecord(read.record.data());
    const RollingCodeSettings& rolling = record.rolling;
    if ((rolling.flags & ROLLING_ENABLED) == 0) {
        return std::nullopt;
    }
    UsedReport report;
    report.identity = identity;
    report.address = rolling.address;
    // Format 5, for example, gives width (5 & 3) + 1 = 2 and, its 4 bit being set, big-endian.
    report.width = uint8_t((rolling.format & 3) + 1);
    report.bigEndian = (rolling.format & 4) != 0;
    report.first = rolling.initialValue;
    report.step = rolling.step;
    // The counter is taken first because it also works for a step of 0, where the division below
    // is impossible.
    if ((record.flags & JOB_FLAG_COUNT_LIMIT) != 0) {
        report.used = std::max<int64_t>(0, record.programmedCount);
    } else if (rolling.step != 0) {
        // First value 100, current 115 and step 5 give 15 / 5 = 3 used. Widening before the
        // subtraction lets a current value below the first come out negative: 90 gives -10 / 5 =
        // -2, which is held at 0.
        const int64_t moved = int64_t(record.rollingCurrent) - int64_t(rolling.initialValue);
        report.used = std::max<int64_t>(0, moved / rolling.step);
    } else {
        return std::nullopt;  // a fixed code without a count says nothing of the chips
    }
    report.time = JobLogTimeNow();
    return report;
}

// `error` is written only on failure, so the caller should pass it empty to tell a 0 for "no
// range" from a 0 for a ledger that could not be used.
int64_t RecordCameBack(const std::string& given, bool simulated, const UsedReport& report,
                       std::string& error) {
    RunLedgerOpen opened = OpenRunLedger(given, simulated, false);
    if (!opened.opened.ledger) {
        // No ledger yet: it holds no range to go against.
        if (opened.opened.status.error != LedgerError::Missing) {
            error = opened.opened.status.message;
        }
        return 0;
    }
    int64_t id = 0;
    const LedgerStatus status = opened.opened.ledger->RecordUsed(report, id);
    // NoSuchRange is an ordinary answer for a programmer whose job matches nothing in this ledger,
    // so it is not reported.
    if (!status.Ok() && status.error != LedgerError::NoSuchRange) {
        error = status.message;
    }
    return id;
}

}  // namespace tarvex
