/*
 * Keeps a small JSON index of outcomes their ledger did not take, and records them later from the
 * job log. AddOwedOutcome puts an entry in; WriteOwedOutcomes picks one ledger's entries, finds
 * the log line of each, records it and takes the finished entries out. An entry only points to its
 * line (ledger, log, range, byte offset); the outcome itself comes from the log. The index is read
 * and changed under a lock that is let go while logs are scanned and the ledger is called, so it
 * is read afresh before it is rewritten.
 */
#include "download/owed_outcomes.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/file_ops.h"
#include "platform/paths.h"

namespace tarvex {

namespace {

using Json = nlohmann::json;

// The index is held only while it is read or written, never across a call
// to a ledger; another process of this station is done with it quickly.
constexpr std::chrono::milliseconds INDEX_LOCK_WAIT{2000};

// The lock is on index + ".lock" and not on the index, because WriteIndex replaces or removes the
// index and a lock on the old file would no longer guard the new one. The caller's `lock` object
// has to outlive both the read and the write that follows from it.
bool LockIndex(const std::string& index, FileLock& lock, std::string& error) {
    std::string failure;
    switch (lock.AcquireWithin(index + ".lock", false, INDEX_LOCK_WAIT, &failure)) {
        case FileLock::Result::Locked:
            return true;
        case FileLock::Result::Failed:
            error = failure.empty() ? "cannot lock " + index + ".lock" : failure;
            return false;
        case FileLock::Result::Busy:
            break;
    }
    error = index + " is held by another process of this station";
    return false;
}

// A file's path as absolute, so that it names the same file from any folder.
std::string LocalKey(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(PathFromUtf8(path), ec);
    // Only the spelling is tidied: /logs/./a/../b.log becomes /logs/b.log, and symbolic links are
    // not followed. An empty path, or one that cannot be made absolute, comes back as given.
    return ec || path.empty() ? path : Utf8FromPath(absolute.lexically_normal());
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(PathFromUtf8(path), ec);
}

// Damaged and Unreadable must stay apart: damaged contents may be replaced or moved aside, whereas
// a file that could not be read just now may hold good entries and is left alone.
enum class IndexRead { Missing, Read, Damaged, Unreadable };

// One malformed entry makes the whole index Damaged, and `out` then still holds the entries read
// before it. Parsing reports bad JSON by a discarded value instead of an exception.
IndexRead ReadIndex(const std::string& index, std::vector<OwedOutcome>& out) {
    out.clear();
    if (!Exists(index)) {
        return IndexRead::Missing;
    }
    std::string text;
    if (!ReadFileContents(index, text)) {
        return IndexRead::Unreadable;
    }
    const Json json = Json::parse(text, nullptr, false);
    const auto owed = json.is_object() ? json.find("owed") : json.end();
    if (json.is_discarded() || !json.is_object() || owed == json.end() || !owed->is_array()) {
        return IndexRead::Damaged;
    }
    for (const Json& item : *owed) {
        if (!item.is_object()) {
            return IndexRead::Damaged;
        }
        const auto ledger = item.find("ledger");
        const auto log = item.find("log");
        const auto range = item.find("range");
        const auto offset = item.find("offset");
        // A negative or fractional offset fails here, since is_number_unsigned accepts only
        // non-negative integers; the range may carry a sign.
        if (ledger == item.end() || !ledger->is_string() || log == item.end() ||
            !log->is_string() || range == item.end() || !range->is_number_integer() ||
            offset == item.end() || !offset->is_number_unsigned()) {
            return IndexRead::Damaged;
        }
        out.push_back({ledger->get<std::string>(), log->get<std::string>(), range->get<int64_t>(),
                       offset->get<uint64_t>()});
    }
    return IndexRead::Read;
}

// Written aside and put in place; none left, no index.
bool WriteIndex(const std::string& index, const std::vector<OwedOutcome>& owed,
                std::string& error) {
    // An index that is gone already is no error: remove then returns false and leaves `ec` clear.
    if (owed.empty()) {
        std::error_code ec;
        std::filesystem::remove(PathFromUtf8(index), ec);
        if (ec) {
            error = "cannot remove " + index + ": " + ec.message();
            return false;
        }
        return true;
    }
    Json list = Json::array();
    for (const OwedOutcome& o : owed) {
        list.push_back(
            {{"ledger", o.ledger}, {"log", o.log}, {"range", o.range}, {"offset", o.offset}});
    }
    // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default handler
    // would throw.
    const std::string text =
        Json{{"owed", std::move(list)}}.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    std::error_code ec;
    // `ec` goes unread because a folder that could not be made shows up as a failure of the write
    // below.
    std::filesystem::create_directories(PathFromUtf8(index).parent_path(), ec);
    return ReplaceFileContents(index, {FilePart{text.data(), text.size()}}, &error);
}

// The offset is no part of an entry's identity: adding the same range again with offset 900
// instead of 400 replaces the entry rather than doubling it.
bool Same(const OwedOutcome& a, const OwedOutcome& b) {
    return a.ledger == b.ledger && a.log == b.log && a.range == b.range;
}

// The line of range `range` of ledger `key`, read back as far as an outcome
// owed needs it; none for any other line.
std::optional<JobLogEntry> OwedLine(std::string_view line, const std::string& key, int64_t range) {
    const Json json = Json::parse(line, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return std::nullopt;
    }
    // Both lambdas give nullopt for an absent key or a wrong type, so a malformed line fails the
    // tests below instead of throwing.
    const auto text = [&](const char* name) -> std::optional<std::string> {
        const auto it = json.find(name);
        return it != json.end() && it->is_string() ? std::optional(it->get<std::string>())
                                                   : std::nullopt;
    };
    const auto flag = [&](const char* name) -> std::optional<bool> {
        const auto it = json.find(name);
        return it != json.end() && it->is_boolean() ? std::optional(it->get<bool>()) : std::nullopt;
    };
    const auto id = json.find("ledger_range");
    // An empty optional is unequal to any string, so a line without a kind or a ledger is turned
    // down too. The ledger is compared because one log can hold lines of several ledgers whose
    // range numbers coincide.
    if (text("kind") != "download" || text("ledger") != key || id == json.end() ||
        !id->is_number_integer() || id->get<int64_t>() != range) {
        return std::nullopt;
    }
    const std::optional<std::string> outcome = text("outcome");
    const std::optional<bool> mayHold = flag("may_hold");
    const std::optional<RangeOutcome> known =
        outcome ? RangeOutcomeFromName(*outcome) : std::nullopt;
    // Without a known outcome or may_hold there is nothing definite to record, so the line does
    // not count. Time and device are less strict: absent, they become empty below.
    if (!known || *known == RangeOutcome::Reserved || !mayHold) {
        return std::nullopt;
    }
    JobLogEntry entry;
    entry.kind = "download";
    entry.time = text("time").value_or("");
    entry.device = text("device").value_or("");
    entry.ledger = JobLogEntry::LedgerPart{key, range, *outcome, *mayHold};
    return entry;
}

// NotThere makes WriteOwedOutcomes drop the outcome for good, while LogUnreadable keeps it for
// another contact.
enum class Found { Line, NotThere, LogUnreadable };

// Looks for the line from `owed.offset` on (where it was appended, or
// further on past other processes' lines), then, should the log have been
// rewritten since, from its start.
Found FindOwedLine(const OwedOutcome& owed, JobLogEntry& out) {
    if (!Exists(owed.log)) {
        return Found::NotThere;  // removed: nothing left to take it from
    }
    // Binary mode keeps offsets equal to byte positions on disk, without newline translation.
    std::ifstream in(PathFromUtf8(owed.log), std::ios::binary);
    if (!in.is_open()) {
        return Found::LogUnreadable;  // there, but not for now: tried again next time
    }
    // Only lines that name the range are parsed.
    const std::string needle = "\"ledger_range\":" + std::to_string(owed.range) + ",";
    // The comma ending `needle` keeps range 12 from matching 123. `to` limits where a line may
    // start, not where it ends: with offset 500, a line from byte 480 to 560 is cut by the first
    // scan but read whole by the second.
    const auto scan = [&](uint64_t from, std::optional<uint64_t> to) {
        // A scan that ran to the end leaves failbit set, and seekg does nothing on a failed
        // stream.
        in.clear();
        in.seekg(std::streamoff(from));
        std::string line;
        while ((!to || uint64_t(in.tellg()) < *to) && std::getline(in, line)) {
            if (line.find(needle) == std::string::npos) {
                continue;
            }
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (std::optional<JobLogEntry> entry = OwedLine(line, owed.ledger, owed.range)) {
                out = std::move(*entry);
                return true;
            }
        }
        return false;
    };
    // If the log has become shorter than the offset, the first scan finds nothing and the second
    // covers the whole file. With offset 0 the first has read everything, so no second is needed.
    if (scan(owed.offset, std::nullopt) || (owed.offset > 0 && scan(0, owed.offset))) {
        return Found::Line;
    }
    // Running out of lines sets eofbit and failbit but not badbit, so a plain end of file means
    // NotThere.
    return in.bad() ? Found::LogUnreadable : Found::NotThere;
}

std::string Count(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Settled outcomes are not mentioned, so a contact that did nothing but settle some gives an empty
// note. With written 2 and owed 1 the parts read "recorded 2 outcomes of earlier jobs from the job
// log; 1 outcome still owed (...)".
std::string NoteOf(const LateOutcomes& late, const std::string& location) {
    std::vector<std::string> parts;
    if (late.written > 0) {
        parts.push_back("recorded " + Count(late.written, "outcome", "outcomes") +
                        " of earlier jobs from the job log");
    }
    if (late.lost > 0) {
        parts.push_back(late.lost == 1 ? "1 outcome owed is not in the job log any more: its "
                                         "range stays reserved"
                                       : std::to_string(late.lost) +
                                             " outcomes owed are not in the job log any more: "
                                             "their ranges stay reserved");
    }
    // A problem with owed at 0 can only be the damaged index: the loop in WriteOwedOutcomes sets
    // one only where it also raises owed.
    if (late.owed > 0) {
        parts.push_back(Count(late.owed, "outcome", "outcomes") + " still owed (" + late.problem +
                        ")");
    } else if (!late.problem.empty()) {
        parts.push_back(late.problem);
    }
    if (parts.empty()) {
        return {};
    }
    std::string note = "serial ledger " + location + ": ";
    for (size_t i = 0; i < parts.size(); ++i) {
        note += (i ? "; " : "") + parts[i];
    }
    return note;
}

}  // namespace

// Keys are compared as plain text with those stored in the index and the log lines, so changing
// their form would leave existing entries unmatched.
std::string LedgerKey(const std::string& location) {
    if (location.empty() || IsServerLocation(location)) {
        return RedactedLocation(location);
    }
    return LocalKey(location);
}

// Both users of the path accept an empty one: AddOwedOutcome fails with an error, and
// WriteOwedOutcomes finds nothing owed.
std::string OwedOutcomesPath() {
    const std::filesystem::path directory = UserStateDirectory();
    return directory.empty() ? std::string() : Utf8FromPath(directory / "owed-outcomes.json");
}

// `owed.ledger` must be a LedgerKey already: it is stored as given, while the log's path is made
// absolute here.
bool AddOwedOutcome(const std::string& index, const OwedOutcome& owed, std::string& error) {
    if (index.empty()) {
        error = "no state folder to keep it in";
        return false;
    }
    // The folder comes first because the lock file lies in it too.
    std::error_code ec;
    std::filesystem::create_directories(PathFromUtf8(index).parent_path(), ec);
    FileLock lock;
    if (!LockIndex(index, lock, error)) {
        return false;
    }
    std::vector<OwedOutcome> all;
    // Going on after a failed read would overwrite the entries that could not be seen. A missing
    // index just starts an empty list.
    if (ReadIndex(index, all) == IndexRead::Unreadable) {
        error = "cannot read " + index;
        return false;
    }
    // A damaged index is written anew: what it owed is lost, as it would be
    // on the next contact.
    OwedOutcome kept = owed;
    kept.log = LocalKey(owed.log);
    all.erase(
        std::remove_if(all.begin(), all.end(), [&](const OwedOutcome& o) { return Same(o, kept); }),
        all.end());
    all.push_back(kept);
    return WriteIndex(index, all, error);
}

// False takes the entry out of the index. An error that no retry can cure belongs in this list;
// otherwise its entry stays, and the loop in WriteOwedOutcomes stops at it each time.
bool StillOwed(const LedgerStatus& status) {
    return !status.Ok() && status.error != LedgerError::NoSuchRange &&
           status.error != LedgerError::OutcomeKnown;
}

// NoSuchRange for a line without a usable outcome makes StillOwed answer false, as trying again
// would not help.
LedgerStatus RecordLoggedOutcome(Ledger& ledger, const JobLogEntry& entry) {
    const std::optional<RangeOutcome> outcome =
        entry.ledger ? RangeOutcomeFromName(entry.ledger->outcome) : std::nullopt;
    if (!outcome) {
        return {LedgerError::NoSuchRange, "no outcome to record"};
    }
    return ledger.RecordOutcome(entry.ledger->range, *outcome, entry.ledger->mayHold,
                                RangeOf{entry.time, entry.device});
}

// Copies this ledger's entries under the lock, records them with the lock released, then locks
// again to remove the finished ones. Each copied entry is counted once, as written, settled, lost
// or owed.
LateOutcomes WriteOwedOutcomes(Ledger& ledger, const std::string& location,
                               const std::string& index) {
    LateOutcomes late;
    if (index.empty() || !Exists(index)) {
        return late;  // nothing owed: no contact reads anything more
    }
    const std::string key = LedgerKey(location);
    const std::string shown = RedactedLocation(location);
    std::vector<OwedOutcome> mine;
    {
        FileLock lock;
        std::string error;
        if (!LockIndex(index, lock, error)) {
            return late;  // tried again at the next contact
        }
        std::vector<OwedOutcome> all;
        switch (ReadIndex(index, all)) {
            case IndexRead::Missing:
            case IndexRead::Unreadable:
                return late;
            case IndexRead::Damaged:
                // Moved while the lock is held, so that no other holder of it can add an entry
                // between the read and the move.
                ReplaceFileWith(PathFromUtf8(index), PathFromUtf8(index + ".damaged"));
                late.problem = "the index of outcomes owed " + index +
                               " was damaged and is set aside as " + index +
                               ".damaged; the ranges it named stay reserved";
                late.note = NoteOf(late, shown);
                return late;
            case IndexRead::Read:
                break;
        }
        for (const OwedOutcome& o : all) {
            if (o.ledger == key) {
                mine.push_back(o);
            }
        }
    }
    if (mine.empty()) {
        return late;
    }
    // Entries leave the index only after the loop, so a process that ends midway loses none: they
    // are found and tried again.
    std::vector<OwedOutcome> done;
    for (size_t i = 0; i < mine.size(); ++i) {
        const OwedOutcome& owed = mine[i];
        JobLogEntry entry;
        switch (FindOwedLine(owed, entry)) {
            // Other entries may name another log, so the loop goes on here, unlike after a ledger
            // failure.
            case Found::LogUnreadable:
                ++late.owed;
                if (late.problem.empty()) {
                    late.problem = "cannot read the job log " + owed.log;
                }
                continue;
            case Found::NotThere:
                ++late.lost;
                done.push_back(owed);
                continue;
            case Found::Line:
                break;
        }
        const LedgerStatus status = RecordLoggedOutcome(ledger, entry);
        if (status.Ok()) {
            ++late.written;
            done.push_back(owed);
        } else if (!StillOwed(status)) {
            ++late.settled;
            done.push_back(owed);
        } else {
            // The ledger fails now: the rest wait for the next contact too.
            late.owed += mine.size() - i;
            // With 5 entries and a failure at i = 2, owed grows by 3: this entry and the two
            // behind it.
            late.problem = status.message;
            break;
        }
    }
    if (!done.empty()) {
        FileLock lock;
        std::string error;
        std::vector<OwedOutcome> all;
        // Another process may have added entries since the first read, and writing back that older
        // copy would erase them. Entries of other ledgers stay as they are.
        if (LockIndex(index, lock, error) && ReadIndex(index, all) == IndexRead::Read) {
            all.erase(std::remove_if(all.begin(), all.end(),
                                     [&](const OwedOutcome& o) {
                                         return std::any_of(
                                             done.begin(), done.end(),
                                             [&](const OwedOutcome& d) { return Same(o, d); });
                                     }),
                      all.end());
            WriteIndex(index, all, error);
        }
        // Left in the index otherwise: recorded again next time, which the
        // ledger takes as the outcome it holds already.
    }
    late.note = NoteOf(late, shown);
    return late;
}

}  // namespace tarvex
