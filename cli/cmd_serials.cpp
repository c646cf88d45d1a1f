// serials: the ranges the serial ledger holds, streamed as they are read;
// ledger import: job logs taken into the ledger.
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/cli_support.h"
#include "cli/cmd_job.h"
#include "download/run_ledger.h"
#include "ledger/log_import.h"

namespace tarvex::cli {

namespace {

using Json = nlohmann::ordered_json;
using detail::Safe;

std::string Dump(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json OverlapJson(const ListedRange::Overlap& o) {
    return Json{{"range", o.id},
                {"value", o.value ? Json(*o.value) : Json()},
                {"other_order", o.otherOrder},
                {"allowed", o.allowed}};
}

Json RangeJson(const ListedRange& listed) {
    const LedgerRange& e = listed.range;
    const SerialRange& r = e.range;
    Json json = SerialRangeJsonValue(r);
    json["id"] = e.id;
    json["time"] = e.time;
    json["station"] = e.station;
    json["device"] = e.programmer;
    json["identity"] = detail::OrNull(e.identity);
    json["file"] = e.file;
    json["sha256"] = detail::OrNull(e.sha256);
    json["job_file"] = detail::OrNull(e.jobFile);
    json["job_id"] = detail::OrNull(e.jobId);
    json["outcome"] = RangeOutcomeName(e.outcome);
    json["may_hold"] = e.mayHold ? Json(*e.mayHold) : Json();
    json["allowed_overlap"] = e.allowedOverlap;
    json["to_end"] = e.toEnd;
    json["imported"] = e.imported;
    // What its programmer had programmed when it came back, against the count reserved.
    json["used"] = e.used ? Json(*e.used) : Json();
    json["used_time"] = detail::OrNull(e.usedTime);
    json["overlaps"] = Json::array();
    for (const auto* list : {&listed.earlier, &listed.later}) {
        for (const ListedRange::Overlap& o : *list) {
            json["overlaps"].push_back(OverlapJson(o));
        }
    }
    return json;
}

// Counts the pairs of ranges that share a number, each pair once (from
// its newer range), and how many of them were recorded on purpose.
struct OverlapCount {
    size_t pairs = 0;
    size_t allowed = 0;
    void Add(const ListedRange& listed) {
        for (const ListedRange::Overlap& o : listed.earlier) {
            ++pairs;
            allowed += o.allowed ? 1 : 0;
        }
    }
};

void PrintRange(const ListedRange& listed, std::ostream& out) {
    const LedgerRange& r = listed.range;
    out << "  " << Safe(r.time) << "  " << Safe(r.station) << "  " << Safe(r.programmer);
    if (!r.identity.empty()) {
        out << " (" << Safe(r.identity) << ")";
    }
    out << "  " << SerialRangeText(r.range) << "  " << Safe(r.file);
    if (!r.jobFile.empty()) {
        out << "  (job " << Safe(r.jobFile) << ")";
    }
    out << "  [" << RangeOutcomeName(r.outcome) << (r.imported ? ", from the job log" : "")
        << (r.toEnd ? ", to the end of its range" : "") << "]";
    if (r.used) {
        out << "  used " << *r.used << " / "
            << (r.range.count ? std::to_string(*r.range.count) + " reserved"
                              : std::string("no limit"));
    }
    out << '\n';
    const auto print = [&](const ListedRange::Overlap& o, const char* how) {
        out << "    " << (o.allowed ? "OVERLAP (allowed)" : "OVERLAP") << ' ' << how << " range "
            << o.id;
        if (o.otherOrder) {
            out << ", the other byte order at the same address";
        } else if (o.value) {
            out << ", from " << *o.value;
        }
        out << '\n';
    };
    for (const ListedRange::Overlap& o : listed.earlier) {
        print(o, "with earlier");
    }
    for (const ListedRange::Overlap& o : listed.later) {
        print(o, "with later");
    }
}

int Refused(const Console& console, bool json, Json& out, const std::string& error, int code) {
    out["error"] = error;
    if (json) {
        out["ok"] = false;
        console.out << Dump(out) << '\n';
    } else {
        console.err << Safe(error) << '\n';
    }
    return code;
}

// The end of a listing: its counts, the exit code and its error.
int EndSerials(const CliOptions& o, const std::string& location, const LedgerStatus& status,
               const OverlapCount& overlaps, size_t ranges, const Console& console) {
    int code = EXIT_DONE;
    std::string error;
    if (!status.Ok()) {
        code = EXIT_LOAD_FAILED;
        error = status.message;
    } else if (overlaps.pairs > 0) {
        code = EXIT_OVERLAPS;
        error = std::to_string(overlaps.pairs) + (overlaps.pairs == 1 ? " overlap" : " overlaps") +
                ": serial numbers issued more than once" +
                (overlaps.allowed > 0 ? " (" + std::to_string(overlaps.allowed) + " allowed)" : "");
    }
    if (o.json) {
        Json tail = Json::object();
        tail["overlaps"] = overlaps.pairs;
        tail["allowed_overlaps"] = overlaps.allowed;
        tail["ok"] = code == EXIT_DONE;
        tail["error"] = error.empty() ? Json() : Json(error);
        std::string text = Dump(tail);
        text.front() = ',';
        console.out << ']' << text << '\n';
        return code;
    }
    if (!status.Ok()) {
        console.err << Safe(error) << '\n';
        return code;
    }
    if (ranges == 0) {
        console.out << "no serial numbers recorded in " << Safe(location) << '\n';
    }
    console.out << ranges << (ranges == 1 ? " range, " : " ranges, ") << overlaps.pairs
                << (overlaps.pairs == 1 ? " overlap" : " overlaps");
    if (overlaps.allowed > 0) {
        console.out << " (" << overlaps.allowed << " allowed)";
    }
    console.out << '\n';
    return code;
}

}  // namespace

int RunSerials(const CliOptions& o, const Console& console) {
    Json out = detail::Report(Command::Serials).Top();
    RunLedgerOpen opened = OpenRunLedger(o.ledger, o.simulate, false);
    if (!opened.passwordNote.empty() && !o.json) {
        console.err << "note: " << opened.passwordNote << '\n';
    }
    out["ledger"] = detail::OrNull(opened.location);
    if (!opened.opened.ledger) {
        return Refused(console, o.json, out, opened.opened.status.message, EXIT_LOAD_FAILED);
    }
    if (!opened.imported.empty() && !o.json) {
        console.err << Safe(opened.imported) << '\n';
    }
    if (!opened.late.note.empty() && !o.json) {
        console.err << Safe(opened.late.note) << '\n';
    }
    out["late_outcomes"] = opened.late.written;
    Ledger& ledger = *opened.opened.ledger;
    // Streamed: a long history costs no memory. With --json the object is
    // written around the ranges, its counts last.
    OverlapCount overlaps;
    size_t ranges = 0;
    std::optional<std::pair<uint32_t, uint8_t>> slot;
    std::string head;
    if (o.json) {
        out.erase("ranges");
        out.erase("overlaps");
        out.erase("allowed_overlaps");
        out.erase("ok");
        out.erase("error");
        head = Dump(out);
        head.pop_back();  // the closing brace
        console.out << head << ",\"ranges\":[";
    }
    const LedgerStatus status = ledger.List({}, [&](const ListedRange& listed) {
        overlaps.Add(listed);
        if (o.json) {
            console.out << (ranges == 0 ? "" : ",") << Dump(RangeJson(listed));
        } else {
            const SerialRange& r = listed.range.range;
            if (!slot || slot->first != r.address || slot->second != r.width) {
                slot = {r.address, r.width};
                console.out << "rolling code at " << Hex32Upper(r.address) << ", " << int(r.width)
                            << (r.width == 1 ? " byte" : " bytes") << ":\n";
            }
            PrintRange(listed, console.out);
        }
        ++ranges;
        return true;
    });
    return EndSerials(o, opened.location, status, overlaps, ranges, console);
}

// ledger init: the schema made on the server (or in the file), once.
int RunLedgerInit(const CliOptions& o, const Console& console, Json& out) {
    const std::string location = o.ledgerFiles.empty() ? o.ledger : o.ledgerFiles.front();
    if (location.empty()) {
        return Refused(console, o.json, out,
                       "ledger init: expected the ledger's location (postgresql://USER@HOST/DB, "
                       "or --ledger)",
                       EXIT_FAILED);
    }
    out["ledger"] = RedactedLocation(location);
    const LedgerInit init = InitLedger(location);
    if (init.passwordInLocation && !o.json) {
        console.err << "note: " << LEDGER_PASSWORD_NOTE << '\n';
    }
    if (!init.status.Ok()) {
        return Refused(console, o.json, out, init.status.message, EXIT_FAILED);
    }
    out["created"] = init.created;
    out["version"] = init.version;
    if (o.json) {
        out["ok"] = true;
        console.out << Dump(out) << '\n';
    } else {
        console.out << "ledger " << Safe(RedactedLocation(location)) << ": "
                    << (init.created ? "schema made, version " : "schema there already, version ")
                    << init.version << '\n';
    }
    return EXIT_DONE;
}

int RunLedger(const CliOptions& o, const Console& console) {
    Json out = detail::Report(Command::Ledger).Top();
    out["action"] = LedgerActionName(o.ledgerAction.value_or(LedgerAction::Import));
    if (o.ledgerAction == LedgerAction::Init) {
        return RunLedgerInit(o, console, out);
    }
    RunLedgerOpen opened = OpenRunLedger(o.ledger, o.simulate, true);
    if (!opened.passwordNote.empty() && !o.json) {
        console.err << "note: " << opened.passwordNote << '\n';
    }
    out["ledger"] = detail::OrNull(opened.location);
    if (!opened.opened.ledger) {
        return Refused(console, o.json, out, opened.opened.status.message, EXIT_FAILED);
    }
    if (!opened.imported.empty() && !o.json) {
        console.err << Safe(opened.imported) << '\n';
    }
    if (!opened.late.note.empty() && !o.json) {
        console.err << Safe(opened.late.note) << '\n';
    }
    int code = EXIT_DONE;
    out["logs"] = Json::array();
    for (const std::string& log : o.ledgerFiles) {
        const LogImport import = ImportJobLog(*opened.opened.ledger, log, o.station);
        Json item = Json::object();
        item["log"] = log;
        item["lines"] = import.lines;
        item["recorded"] = import.counts.recorded;
        item["known"] = import.counts.known;
        item["overlapping"] = import.counts.overlapping;
        item["without_range"] = import.withoutRange;
        item["unreadable_lines"] = import.unreadable;
        item["error"] = import.status.Ok() ? Json() : Json(import.status.message);
        out["logs"].push_back(item);
        if (!import.Complete()) {
            code = EXIT_LOAD_FAILED;
        }
        if (o.json) {
            continue;
        }
        console.out << Safe(log) << ": " << import.lines << " lines, " << import.counts.recorded
                    << " ranges recorded, " << import.counts.known << " known already";
        if (import.counts.overlapping > 0) {
            console.out << ", " << import.counts.overlapping << " overlapping earlier ones";
        }
        console.out << '\n';
        if (!import.unreadable.empty()) {
            console.err << Safe(log) << ": lines that could not be read:";
            for (size_t line : import.unreadable) {
                console.err << ' ' << line;
            }
            console.err << '\n';
        }
        if (!import.status.Ok()) {
            console.err << Safe(import.status.message) << '\n';
        }
    }
    if (code != EXIT_DONE) {
        out["error"] = "not every line of the job logs could be taken in";
    }
    if (o.json) {
        out["ok"] = code == EXIT_DONE;
        console.out << Dump(out) << '\n';
    }
    return code;
}

}  // namespace tarvex::cli
