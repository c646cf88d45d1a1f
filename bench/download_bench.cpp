// The download job against the simulated programmer: how many exchanges a
// second the tool's side manages when the device answers at once, and how
// close a download comes to the wire's own time when each answer takes 1 ms.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "image/image_buffer.h"
#include "job/jobs.h"
#include "sim/sim_programmer.h"

namespace {

using namespace tarvex;

class NullSink : public JobSink {
  public:
    void SetProgressRange(uint32_t) override {}
    void SetProgress(uint32_t) override {}
    bool ShowMessage(const Message&, MessageKind) override { return false; }
};

DownloadInputs Inputs(uint32_t bytes) {
    DownloadInputs inputs;
    inputs.image.resize(bytes);
    std::mt19937 random(bytes);
    for (uint8_t& b : inputs.image) {
        b = uint8_t(random());
    }
    inputs.loadAddress = DEFAULT_LOAD_ADDRESS;
    inputs.fileName = "bench.hex";
    inputs.series = 1;
    inputs.version = SimProgrammer::DEFAULT_VERSION;
    inputs.clock = [] { return JobTime{2024, 6, 1, 12, 0, 0}; };
    return inputs;
}

std::shared_ptr<SimProgrammer> Programmer(uint32_t latencyUs) {
    auto sim = std::make_shared<SimProgrammer>();
    // The request log is for tests; here it would only measure the allocator.
    sim->SetRecording(false);
    sim->SetLatencyMicroseconds(latencyUs);
    return sim;
}

void BM_Download_1MB_NoLatency(benchmark::State& state) {
    const DownloadInputs inputs = Inputs(0x100000);
    auto sim = Programmer(0);
    NullSink sink;
    uint64_t exchanges = 0;
    for (auto _ : state) {
        ProgrammerLink link(SimProgrammer::Connect(sim));
        if (!DownloadJob(link, inputs, sink).outcome.ok) {
            state.SkipWithError("download failed");
            return;
        }
        exchanges += link.ExchangeCount();
    }
    state.SetItemsProcessed(int64_t(exchanges));
    state.counters["exchanges"] = double(exchanges) / double(state.iterations());
}

// Each iteration is about two seconds of wire time; a few of them are enough.
void BM_Download_64KB_1msLatency(benchmark::State& state) {
    constexpr double kLatency = 1e-3;
    const DownloadInputs inputs = Inputs(0x10000);
    auto sim = Programmer(1000);
    NullSink sink;
    uint64_t exchanges = 0;
    double seconds = 0;
    for (auto _ : state) {
        ProgrammerLink link(SimProgrammer::Connect(sim));
        const auto start = std::chrono::steady_clock::now();
        const bool ok = DownloadJob(link, inputs, sink).outcome.ok;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!ok) {
            state.SkipWithError("download failed");
            return;
        }
        state.SetIterationTime(took.count());
        seconds += took.count();
        exchanges += link.ExchangeCount();
    }
    const double floor = double(exchanges) * kLatency;
    state.counters["exchanges"] = double(exchanges) / double(state.iterations());
    state.counters["floor_s"] = floor / double(state.iterations());
    state.counters["over_floor_pct"] = (seconds / floor - 1.0) * 100.0;
    state.counters["us_per_exchange"] = seconds / double(exchanges) * 1e6;
}

// One bare exchange at 1 ms: how long the simulated device itself takes to
// answer, so that the download's excess can be put where it belongs.
void BM_SimExchange_1msLatency(benchmark::State& state) {
    auto sim = Programmer(1000);
    ProgrammerLink link(SimProgrammer::Connect(sim));
    HidReport report{};
    for (auto _ : state) {
        if (link.Exchange(report, CMD_VERSION, 0, 0) != ExchangeResult::Done) {
            state.SkipWithError("exchange failed");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

BENCHMARK(BM_Download_1MB_NoLatency)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download_64KB_1msLatency)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimExchange_1msLatency)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
