// The one download run on simulated programmers and a real SQLite ledger:
// who takes numbers, the meeting after the connect-time reads, what a
// refusal, a declined question and a stop leave behind, and what the ledger
// and the job log hold afterwards.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "download/download_run.h"
#include "download/owed_outcomes.h"
#include "download/run_ledger.h"
#include "job/job_log.h"
#include "ledger/ledger.h"
#include "link/protocol.h"
#include "platform/paths.h"
#include "recording_sink.h"
#include "sim/sim_programmer.h"
#include "test_support.h"

using namespace tarvex;
using tarvex::testing::TempDir;

namespace {

struct Station {
    std::vector<std::shared_ptr<SimProgrammer>> sims;
    std::vector<std::unique_ptr<ProgrammerLink>> links;
    std::vector<RecordingSink> sinks;
    std::vector<std::string> paths;

    explicit Station(const std::vector<uint32_t>& versions) : sinks(versions.size()) {
        for (size_t i = 0; i < versions.size(); ++i) {
            sims.push_back(std::make_shared<SimProgrammer>(versions[i]));
            links.push_back(std::make_unique<ProgrammerLink>(SimProgrammer::Connect(sims.back())));
            paths.push_back("sim:" + std::to_string(i));
        }
    }
};

// The ledger file's write lock held, as another process in the middle of a
// write holds it: nothing else can be recorded until it is let go.
class HeldLedger {
  public:
    explicit HeldLedger(const std::string& path) {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~HeldLedger() { Release(); }
    HeldLedger(const HeldLedger&) = delete;
    HeldLedger& operator=(const HeldLedger&) = delete;
    void Release() {
        if (m_db) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(m_db);
            m_db = nullptr;
        }
    }

  private:
    sqlite3* m_db = nullptr;
};

nlohmann::json LastLogLine(const std::string& log) {
    std::ifstream in(PathFromUtf8(log), std::ios::binary);
    std::string line, last;
    while (std::getline(in, line)) {
        last = line;
    }
    return nlohmann::json::parse(last, nullptr, false);
}

bool Exists(const std::string& path) {
    return std::filesystem::exists(PathFromUtf8(path));
}

class DownloadRunTest : public ::testing::Test {
  protected:
    RunRequest Request(const Station& station, bool rolling = true) {
        RunRequest request;
        request.image = {m_image.data(), uint32_t(m_image.size()), 0x08000000, "app.hex", "ab"};
        request.options.series = uint8_t(1);
        request.options.panel.countLimit = true;
        request.options.panel.countText = "100";
        if (rolling) {
            request.options.rolling.flags = ROLLING_ENABLED;
            request.options.rolling.address = 0x0807FF00;
            request.options.rolling.initialValue = 1;
            request.options.rolling.step = 1;
            request.options.rolling.format = 3;  // 4 bytes, little-endian
        }
        request.programmers = station.paths;
        request.openLedger = [this] { return OpenLedger(m_ledger); };
        return request;
    }

    // Every programmer's Prepare on a thread of its own, as the front ends run them.
    static void RunAll(DownloadRun& run, Station& station,
                       const std::vector<const std::atomic<bool>*>& cancels = {}) {
        std::vector<std::thread> workers;
        for (size_t k = 0; k < station.links.size(); ++k) {
            workers.emplace_back([&, k] {
                run.Prepare(k, *station.links[k], station.sinks[k],
                            k < cancels.size() ? cancels[k] : nullptr);
            });
        }
        for (std::thread& w : workers) {
            w.join();
        }
    }

    std::vector<LedgerRange> Recorded() {
        std::vector<LedgerRange> ranges;
        LedgerOpen opened = OpenLedger(m_ledger, {false});
        if (opened.ledger) {
            opened.ledger->List({}, [&](const ListedRange& listed) {
                ranges.push_back(listed.range);
                return true;
            });
        }
        return ranges;
    }

    // A run whose outcome the ledger cannot take: its file held by another
    // writer once the numbers are reserved. The range's id.
    int64_t OweOne(int faultAfterRead, const std::string& log) {
        Station station({0x1002});
        if (faultAfterRead > 0) {
            station.sims[0]->AddFault({SimFaultKind::Write, uint64_t(5 + faultAfterRead)});
        }
        RunRequest request = Request(station);
        request.openLedger = [this] {
            LedgerOpenOptions options;
            options.busyWait = std::chrono::milliseconds(50);
            return OpenLedger(m_ledger, options);
        };
        DownloadRun run(request);
        RunAll(run, station);
        HeldLedger held(m_ledger);
        run.Finish(JobLog(log));
        const ProgrammerRun& r = run.Results().at(0);
        EXPECT_FALSE(r.outcomeRecorded);
        EXPECT_TRUE(r.outcomeOwed) << r.outcomeError;
        EXPECT_NE(r.outcomeError.find("not recorded"), std::string::npos) << r.outcomeError;
        return r.rangeId;
    }

    // A run from 101 on that opens the ledger as a front end does; what the
    // opening recorded of the outcomes owed goes to `late`.
    const ProgrammerRun& ContactRun(std::unique_ptr<DownloadRun>& run, Station& station,
                                    const std::string& log, LateOutcomes& late) {
        RunRequest request = Request(station);
        request.options.rolling.initialValue = 101;
        request.openLedger = [this, &late] {
            RunLedgerOpen opened = OpenRunLedger(m_ledger, false, true);
            late = opened.late;
            return std::move(opened.opened);
        };
        run = std::make_unique<DownloadRun>(request);
        RunAll(*run, station);
        run->Finish(JobLog(log));
        return run->Results().at(0);
    }

    LedgerRange RangeById(int64_t id) {
        for (const LedgerRange& r : Recorded()) {
            if (r.id == id) {
                return r;
            }
        }
        ADD_FAILURE() << "no range " << id;
        return {};
    }

    TempDir m_dir;
    std::string m_ledger = m_dir.File("ledger.sqlite");
    std::vector<uint8_t> m_image = std::vector<uint8_t>(256, 0x5A);
};

}  // namespace

// The older kind and a programmer refused for want of a series take no
// numbers; the others get consecutive ranges in the run's order.
TEST_F(DownloadRunTest, OnlyThoseThatWriteSerialsTakeRanges) {
    // No series chosen: sim:0 and sim:2 keep the ones their stored jobs name,
    // sim:1 (the older kind) its fixed one, and sim:3, erased, is refused.
    Station station({0x1002, 0x0102, 0x1002, 0x1002});
    station.sims[0]->WriteStorage(STORE_JOB_RECORD, {JOB_RECORD_MARK, 0x00, 0x01});
    station.sims[2]->WriteStorage(STORE_JOB_RECORD, {JOB_RECORD_MARK, 0x00, 0x03});
    RunRequest request = Request(station);
    request.options.series.reset();
    DownloadRun run(request);
    ASSERT_TRUE(run.Status().Ok()) << run.Status().message;
    RunAll(run, station);
    const auto& r = run.Results();
    ASSERT_TRUE(r[0].outcome.ok) << r[0].outcome.message;
    EXPECT_TRUE(r[1].outcome.ok) << r[1].outcome.message;
    EXPECT_TRUE(r[2].outcome.ok) << r[2].outcome.message;
    EXPECT_FALSE(r[3].outcome.ok);
    EXPECT_EQ(r[3].outcome.message, MSG_SERIES_NEEDED);
    EXPECT_FALSE(r[3].prepared.downloadRan);
    ASSERT_TRUE(r[0].range && r[2].range);
    EXPECT_EQ(r[0].range->first, 1);
    EXPECT_EQ(r[2].range->first, 101);  // the next taker, not the next programmer
    EXPECT_FALSE(r[1].range);
    EXPECT_TRUE(r[1].writesNone);
    EXPECT_FALSE(r[3].range);
    EXPECT_EQ(run.Results()[2].prepared.series, 3);  // its own stored series
    run.Finish(JobLog(m_dir.File("jobs.jsonl")));
    const std::vector<LedgerRange> recorded = Recorded();
    ASSERT_EQ(recorded.size(), 2u);
    for (const LedgerRange& range : recorded) {
        EXPECT_EQ(range.outcome, RangeOutcome::Prepared) << range.programmer;
        EXPECT_EQ(range.mayHold, true);
    }
}

// Refused after the connect-time read and before the download's first
// write; once a job names its series, the next download keeps it.
TEST_F(DownloadRunTest, SeriesRefusedErasesNothingThenTheStoredOneIsKept) {
    Station station({0x1002});
    const std::vector<uint8_t> before = station.sims[0]->Storage();
    RunRequest request = Request(station, false);
    request.options.series.reset();
    {
        DownloadRun run(request);
        RunAll(run, station);
        const ProgrammerRun& r = run.Results()[0];
        EXPECT_FALSE(r.prepared.downloadRan);
        EXPECT_EQ(r.prepared.seriesRefusal, SeriesRefusal::NoneNamed);
        EXPECT_EQ(r.outcome.message, MSG_SERIES_NEEDED);
        ASSERT_FALSE(station.sinks[0].messages.empty());
        EXPECT_EQ(station.sinks[0].messages.back().text, MSG_SERIES_NEEDED);
        // Version, firmware word, both records, the name: reads only.
        EXPECT_EQ(station.sims[0]->ExchangeCount(), 5u);
        EXPECT_TRUE(station.sims[0]->Storage() == before);
    }
    request.options.series = uint8_t(4);
    DownloadRun chosen(request);
    RunAll(chosen, station);
    ASSERT_TRUE(chosen.Results()[0].outcome.ok) << chosen.Results()[0].outcome.message;
    request.options.series.reset();
    DownloadRun kept(request);
    RunAll(kept, station);
    ASSERT_TRUE(kept.Results()[0].outcome.ok) << kept.Results()[0].outcome.message;
    EXPECT_EQ(kept.Results()[0].prepared.series, 4);
    EXPECT_EQ(station.sims[0]->Storage()[STORE_JOB_RECORD + 2], 4);
}

// Stopped while the others are still reading: nothing reserved for it, its
// job left as it was; the others go on.
TEST_F(DownloadRunTest, StopBeforeTheMeetingReservesNothingForIt) {
    Station station({0x1002, 0x1002});
    station.sims[0]->WriteStorage(STORE_JOB_RECORD, {JOB_RECORD_MARK, 0x00, 0x01});
    const std::vector<uint8_t> held = station.sims[0]->Storage();
    station.sims[1]->SetLatencyMicroseconds(20000);
    DownloadRun run(Request(station));
    const std::atomic<bool> stopped{true};
    RunAll(run, station, {&stopped, nullptr});
    EXPECT_EQ(run.Results()[0].outcome.message, MSG_DOWNLOAD_NOT_STARTED);
    EXPECT_FALSE(run.Results()[0].range);
    EXPECT_TRUE(station.sims[0]->Storage() == held);  // its job whole
    ASSERT_TRUE(run.Results()[1].outcome.ok) << run.Results()[1].outcome.message;
    EXPECT_EQ(run.Results()[1].range->first, 1);
    run.Finish(JobLog());
    ASSERT_EQ(Recorded().size(), 1u);
    EXPECT_EQ(Recorded()[0].programmer, "sim:1");
}

// What a refused or declined run leaves: no write to any programmer, nothing
// recorded, no log line.
TEST_F(DownloadRunTest, RefusedOrDeclinedWritesNothing) {
    const struct {
        const char* name;
        bool notALedger;
        bool decline;
        RunRefusal refusal;
    } rows[] = {
        {"a file that is no ledger", true, false, RunRefusal::Ledger},
        {"an overlap declined", false, true, RunRefusal::Declined},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        m_ledger = dir.File("ledger.sqlite");
        if (row.notALedger) {
            tarvex::testing::WriteFile(m_ledger, "not a ledger\n");
        } else {
            Station first({0x1002});
            DownloadRun earlier(Request(first));
            RunAll(earlier, first);
            earlier.Finish(JobLog());
            ASSERT_TRUE(earlier.Results()[0].outcome.ok);
        }
        Station station({0x1002, 0x1002});
        const std::vector<uint8_t> before = station.sims[0]->Storage();
        RunRequest request = Request(station);
        int asked = 0;
        request.ask = [&](const RunQuestion& q, JobSink&) {
            ++asked;
            EXPECT_EQ(q.kind, RunQuestion::Kind::AllowOverlap);
            EXPECT_FALSE(q.conflicts.empty());
            return !row.decline;
        };
        DownloadRun run(request);
        RunAll(run, station);
        EXPECT_EQ(run.Status().refusal, row.refusal) << run.Status().message;
        EXPECT_EQ(asked, row.decline ? 1 : 0);
        for (size_t k = 0; k < 2; ++k) {
            EXPECT_FALSE(run.Results()[k].outcome.ok);
            EXPECT_FALSE(run.Results()[k].prepared.downloadRan);
            EXPECT_FALSE(run.Results()[k].range);
        }
        EXPECT_TRUE(station.sims[0]->Storage() == before);
        const std::string log = dir.File("jobs.jsonl");
        run.Finish(JobLog(log));
        EXPECT_FALSE(std::filesystem::exists(PathFromUtf8(log)));
        if (!row.notALedger) {
            EXPECT_EQ(Recorded().size(), 1u);  // the earlier one only
        }
    }
}

// Allowed on purpose: recorded with the earlier ranges it repeats, and the
// log line says so.
TEST_F(DownloadRunTest, AllowedOverlapIsRecordedWithTheRange) {
    for (int i = 0; i < 2; ++i) {
        Station station({0x1002});
        RunRequest request = Request(station);
        request.ask = [](const RunQuestion&, JobSink&) { return true; };
        DownloadRun run(request);
        RunAll(run, station);
        run.Finish(JobLog(m_dir.File("jobs.jsonl")));
        ASSERT_TRUE(run.Results()[0].outcome.ok) << run.Results()[0].outcome.message;
        EXPECT_EQ(run.Results()[0].overlaps.size(), size_t(i));
        EXPECT_EQ(run.Results()[0].entry.overlaps.size(), size_t(i));
    }
    const std::vector<LedgerRange> recorded = Recorded();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_TRUE(recorded[0].allowedOverlap);  // newest first
    EXPECT_FALSE(recorded[1].allowedOverlap);
}

// A failure once the new record may stand, whose job area erase then fails
// too: the programmer may hold the range, and the ledger says so.
TEST_F(DownloadRunTest, OutcomeSaysWhetherTheProgrammerMayHoldTheRange) {
    const struct {
        const char* name;
        SimFaultKind kind;
        int faultAfterRead;  // 0: none
        RangeOutcome outcome;
        bool mayHold;
    } rows[] = {
        {"prepared", SimFaultKind::Write, 0, RangeOutcome::Prepared, true},
        {"failed in the job area erase", SimFaultKind::Write, 1, RangeOutcome::Failed, false},
        {"failed in the image, area erased again", SimFaultKind::Write, 8, RangeOutcome::Failed,
         false},
        {"unplugged in the image: it may look whole", SimFaultKind::Unplug, 5, RangeOutcome::Failed,
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        m_ledger = dir.File("ledger.sqlite");
        Station station({0x1002});
        if (row.faultAfterRead > 0) {
            // The connect-time read takes 5 exchanges.
            station.sims[0]->AddFault({row.kind, uint64_t(5 + row.faultAfterRead)});
        }
        DownloadRun run(Request(station));
        RunAll(run, station);
        run.Finish(JobLog());
        const std::vector<LedgerRange> recorded = Recorded();
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(recorded[0].outcome, row.outcome) << run.Results()[0].outcome.message;
        EXPECT_EQ(recorded[0].mayHold, row.mayHold);
    }
}

// No rolling code: no ledger is opened, none is made.
TEST_F(DownloadRunTest, WithoutRollingCodeNoLedger) {
    Station station({0x1002});
    RunRequest request = Request(station, false);
    bool opened = false;
    request.openLedger = [&] {
        opened = true;
        return OpenLedger(m_ledger);
    };
    DownloadRun run(request);
    RunAll(run, station);
    EXPECT_TRUE(run.Results()[0].outcome.ok);
    EXPECT_FALSE(opened);
    EXPECT_EQ(run.LedgerLocation(), "");
}

// The ledger could not take the outcome when the job ended: the line says so
// and names the range; the station's next contact with that ledger (a
// listing, or a run before it reserves) records it from the line, once.
TEST_F(DownloadRunTest, OutcomeTheLedgerCouldNotTakeIsRecordedAtTheNextContact) {
    const struct {
        const char* name;
        int faultAfterRead;
        bool contactIsARun;
        RangeOutcome outcome;
        bool mayHold;
    } rows[] = {
        {"prepared, then a listing", 0, false, RangeOutcome::Prepared, true},
        {"failed in the job area erase, then a run", 1, true, RangeOutcome::Failed, false},
    };
    const std::string index = OwedOutcomesPath();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        m_ledger = dir.File("ledger.sqlite");
        const std::string log = dir.File("jobs.jsonl");
        const int64_t id = OweOne(row.faultAfterRead, log);
        EXPECT_EQ(RangeById(id).outcome, RangeOutcome::Reserved);
        const nlohmann::json line = LastLogLine(log);
        EXPECT_EQ(line["ledger"], LedgerKey(m_ledger));
        EXPECT_EQ(line["ledger_range"], id);
        EXPECT_EQ(line["outcome"], RangeOutcomeName(row.outcome));
        EXPECT_EQ(line["may_hold"], row.mayHold);
        EXPECT_TRUE(Exists(index));

        LateOutcomes late;
        if (row.contactIsARun) {
            Station station({0x1002});
            std::unique_ptr<DownloadRun> run;
            const ProgrammerRun& own = ContactRun(run, station, log, late);
            ASSERT_TRUE(own.outcome.ok) << own.outcome.message;
            EXPECT_TRUE(own.outcomeRecorded) << own.outcomeError;
        } else {
            late = OpenRunLedger(m_ledger, false, false).late;
        }
        EXPECT_EQ(late.written, 1u);
        EXPECT_NE(late.note.find("recorded 1 outcome of earlier jobs"), std::string::npos)
            << late.note;
        const LedgerRange range = RangeById(id);
        EXPECT_EQ(range.outcome, row.outcome);
        EXPECT_EQ(range.mayHold, row.mayHold);
        EXPECT_FALSE(Exists(index));
        // Nothing owed any more: the next contact reads nothing and says nothing.
        const RunLedgerOpen again = OpenRunLedger(m_ledger, false, false);
        EXPECT_EQ(again.late.written, 0u);
        EXPECT_EQ(again.late.note, "");
    }
}

// What the index owes but cannot be followed never stops a run: the run
// reserves and records its own outcome; the range owed keeps what the ledger
// holds, and the index owes it no more.
TEST_F(DownloadRunTest, OwedOutcomeThatCannotBeFollowedStopsNoRun) {
    const std::string index = OwedOutcomesPath();
    const struct {
        const char* name;
        std::function<void(const std::string& log, int64_t id)> spoil;
        RangeOutcome stands;
        const char* said;
        bool setAside = false;  // the index, as damaged
    } rows[] = {
        {"a damaged index",
         [&](const std::string&, int64_t) {
             tarvex::testing::WriteFile(index, "{\"owed\": [{\"ledger\": 5");
         },
         RangeOutcome::Reserved, "damaged", true},
        {"its line gone from the log",
         [](const std::string& log, int64_t) {
             tarvex::testing::WriteFile(log, "{\"kind\":\"download\"}\n");
         },
         RangeOutcome::Reserved, "not in the job log any more"},
        {"its log removed",
         [](const std::string& log, int64_t) { std::filesystem::remove(PathFromUtf8(log)); },
         RangeOutcome::Reserved, "not in the job log any more"},
        {"an outcome recorded meanwhile",
         [this](const std::string&, int64_t id) {
             LedgerOpen opened = OpenLedger(m_ledger);
             ASSERT_TRUE(opened.ledger);
             ASSERT_TRUE(opened.ledger->RecordOutcome(id, RangeOutcome::Cancelled, false).Ok());
         },
         RangeOutcome::Cancelled, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        m_ledger = dir.File("ledger.sqlite");
        const std::string log = dir.File("jobs.jsonl");
        std::filesystem::remove(PathFromUtf8(index + ".damaged"));
        const int64_t id = OweOne(0, log);
        row.spoil(log, id);

        Station station({0x1002});
        std::unique_ptr<DownloadRun> run;
        LateOutcomes late;
        const ProgrammerRun& own = ContactRun(run, station, log, late);
        ASSERT_TRUE(run->Status().Ok()) << run->Status().message;
        ASSERT_TRUE(own.outcome.ok) << own.outcome.message;
        EXPECT_TRUE(own.outcomeRecorded) << own.outcomeError;
        EXPECT_EQ(RangeById(own.rangeId).outcome, RangeOutcome::Prepared);
        EXPECT_EQ(late.written, 0u);
        EXPECT_NE(late.note.find(row.said), std::string::npos) << late.note;
        EXPECT_EQ(RangeById(id).outcome, row.stands);
        EXPECT_FALSE(Exists(index));
        EXPECT_EQ(Exists(index + ".damaged"), row.setAside);
    }
}

// A contact while the ledger still cannot take it keeps the outcome owed,
// and the one after records it.
TEST_F(DownloadRunTest, OwedOutcomeWaitsWhileTheLedgerCannotTakeIt) {
    const std::string log = m_dir.File("jobs.jsonl");
    const int64_t id = OweOne(0, log);
    {
        HeldLedger held(m_ledger);
        LedgerOpenOptions options;
        options.busyWait = std::chrono::milliseconds(50);
        const RunLedgerOpen opened = OpenRunLedger(m_ledger, false, false, options);
        ASSERT_TRUE(opened.opened.ledger) << opened.opened.status.message;
        EXPECT_EQ(opened.late.written, 0u);
        EXPECT_EQ(opened.late.owed, 1u);
        EXPECT_NE(opened.late.note.find("1 outcome still owed"), std::string::npos)
            << opened.late.note;
    }
    EXPECT_EQ(RangeById(id).outcome, RangeOutcome::Reserved);
    EXPECT_TRUE(Exists(OwedOutcomesPath()));
    EXPECT_EQ(OpenRunLedger(m_ledger, false, false).late.written, 1u);
    EXPECT_EQ(RangeById(id).outcome, RangeOutcome::Prepared);
    EXPECT_FALSE(Exists(OwedOutcomesPath()));
}
