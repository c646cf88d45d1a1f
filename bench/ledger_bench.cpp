// A reservation in the embedded ledger with 1,000,000 ranges recorded
// against one in a ledger that starts empty, timed in the same iterations so
// that both see the same machine; and how far each raises the process's peak
// resident memory.
//
// The full ledger is made once (about a minute) and kept in the temporary
// folder for later runs: TARVEX_BENCH_LEDGER names another place.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ledger/ledger.h"

namespace {

using namespace tarvex;

constexpr int64_t RECORDED = 1000000;
constexpr int32_t COUNT = 100;
constexpr const char* MARK = "bench-ledger-recorded";

std::string FullLedgerPath() {
    const char* given = std::getenv("TARVEX_BENCH_LEDGER");
    if (given && *given) {
        return given;
    }
    return (std::filesystem::temp_directory_path() / "tarvex-bench-ledger-1m.sqlite").string();
}

// Recorded as history, a batch per transaction: the same index and rows as
// reservations, without a million commits on the disk.
bool Fill(Ledger& ledger, std::string& error) {
    std::optional<int64_t> mark;
    if (!ledger.JobCursor(MARK, mark).Ok()) {
        error = "cannot read the ledger";
        return false;
    }
    if (mark == RECORDED) {
        return true;
    }
    std::vector<HistoryRange> batch;
    HistoryCounts counts;
    for (int64_t i = 0; i < RECORDED; ++i) {
        HistoryRange h;
        h.range.range = SerialRange{0x08004000, 4, false, 1, int32_t(1 + i * COUNT), COUNT};
        // One run of 16 programmers a minute.
        const int64_t minute = i / 16;
        char time[40];
        std::snprintf(time, sizeof time, "2024-%02d-%02dT%02d:%02d:00+00:00",
                      int(1 + minute / 43200 % 12), int(1 + minute / 1440 % 28),
                      int(minute / 60 % 24), int(minute % 60));
        h.range.time = time;
        h.range.station = "bench";
        h.range.programmer = "sim:" + std::to_string(i % 16);
        h.range.file = "app.hex";
        h.key = "bench-" + std::to_string(i);
        batch.push_back(std::move(h));
        if (batch.size() == 50000 || i + 1 == RECORDED) {
            const LedgerStatus status = ledger.RecordHistory(batch, counts);
            if (!status.Ok()) {
                error = status.message;
                return false;
            }
            batch.clear();
        }
    }
    // The mark: a job whose cursor says the ledger is complete.
    ReserveRequest done;
    done.run.jobId = MARK;
    done.rolling.flags = ROLLING_ENABLED;
    done.rolling.address = 0x100;
    done.rolling.initialValue = 0;
    done.rolling.step = 1;
    done.countLimit = int32_t(RECORDED);
    done.programmers = {"bench"};
    if (!ledger.Reserve(done).Ok()) {
        error = "cannot mark the ledger complete";
        return false;
    }
    return true;
}

int64_t StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::atoll(line.c_str() + key.size());
        }
    }
    return -1;
}

// Sets the peak back to now (Linux 4.0 and later), so that the next reading
// of VmHWM is the peak of what came after.
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Side {
    std::unique_ptr<Ledger> ledger;
    int64_t start = 0;  // where the job's first run starts; its cursor goes on from there
    double seconds = 0;
    int64_t openKb = 0;  // how far opening raised the peak
    int64_t peakKb = 0;  // how far the costliest reservation raised it
};

bool Reserve(Side& side, benchmark::State& state) {
    ReserveRequest request;
    request.run.time = "2024-06-01T12:00:00+00:00";
    request.run.station = "bench";
    request.run.file = "app.hex";
    request.run.jobId = "bench-run";
    request.jobNextSerial = side.start;
    request.rolling.flags = ROLLING_ENABLED;
    request.rolling.address = 0x08004000;
    request.rolling.step = 1;
    request.countLimit = COUNT;
    request.programmers = {"sim:0"};
    const int64_t before = StatusKb("VmRSS");
    ResetPeak();
    const auto start = std::chrono::steady_clock::now();
    const Reservation r = side.ledger->Reserve(request);
    side.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    side.peakKb = std::max(side.peakKb, StatusKb("VmHWM") - before);
    if (!r.Ok()) {
        state.SkipWithError(r.status.message.c_str());
        return false;
    }
    return true;
}

std::unique_ptr<Ledger> OpenSide(const std::string& path, Side& side) {
    const int64_t before = StatusKb("VmRSS");
    ResetPeak();
    LedgerOpen opened = OpenLedger(path);
    side.openKb = StatusKb("VmHWM") - before;
    return std::move(opened.ledger);
}

void BM_LedgerReserve_1M_vs_Empty(benchmark::State& state) {
    const std::string fullPath = FullLedgerPath();
    const std::filesystem::path emptyDir =
        std::filesystem::temp_directory_path() / "tarvex-bench-ledger-empty";
    std::filesystem::remove_all(emptyDir);
    std::filesystem::create_directories(emptyDir);
    {
        LedgerOpen filling = OpenLedger(fullPath);
        std::string error;
        if (!filling.status.Ok() || !Fill(*filling.ledger, error)) {
            state.SkipWithError((filling.status.message + error).c_str());
            return;
        }
    }
    Side full, empty;
    full.ledger = OpenSide(fullPath, full);
    empty.ledger = OpenSide((emptyDir / "ledger.sqlite").string(), empty);
    if (!full.ledger || !empty.ledger) {
        state.SkipWithError("cannot open the ledgers");
        return;
    }
    // Past every range the full ledger holds; later runs of the bench go on
    // from the job's cursor.
    full.start = 1 + RECORDED * COUNT;
    empty.start = 1;
    int64_t round = 0;
    for (auto _ : state) {
        // Alternating which goes first, so neither always finds a warm disk.
        Side& a = round % 2 == 0 ? full : empty;
        Side& b = round % 2 == 0 ? empty : full;
        if (!Reserve(a, state) || !Reserve(b, state)) {
            return;
        }
        ++round;
    }
    state.counters["full_ms"] = full.seconds * 1000 / double(round);
    state.counters["empty_ms"] = empty.seconds * 1000 / double(round);
    state.counters["full_open_kb"] = double(full.openKb);
    state.counters["empty_open_kb"] = double(empty.openKb);
    state.counters["full_reserve_peak_kb"] = double(full.peakKb);
    state.counters["empty_reserve_peak_kb"] = double(empty.peakKb);
    std::filesystem::remove_all(emptyDir);
}
// One side alone, for the process's peak resident memory (/usr/bin/time -v):
// 0 an empty ledger, 1 the full one as the paired benchmark left it.
void BM_LedgerReserve_Alone(benchmark::State& state) {
    const bool fullSide = state.range(0) == 1;
    const std::filesystem::path emptyDir =
        std::filesystem::temp_directory_path() / "tarvex-bench-ledger-alone";
    std::filesystem::remove_all(emptyDir);
    Side side;
    side.ledger =
        OpenSide(fullSide ? FullLedgerPath() : (emptyDir / "ledger.sqlite").string(), side);
    std::optional<int64_t> mark;
    if (!side.ledger ||
        (fullSide && (!side.ledger->JobCursor(MARK, mark).Ok() || mark != RECORDED))) {
        state.SkipWithError("run BM_LedgerReserve_1M_vs_Empty first: it makes the full ledger");
        return;
    }
    side.start = fullSide ? 1 + RECORDED * COUNT : 1;
    for (auto _ : state) {
        if (!Reserve(side, state)) {
            return;
        }
    }
    side.ledger.reset();
    std::filesystem::remove_all(emptyDir);
}
BENCHMARK(BM_LedgerReserve_Alone)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200)
    ->UseRealTime();

BENCHMARK(BM_LedgerReserve_1M_vs_Empty)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200)
    ->UseRealTime();

}  // namespace
