// crc32_words against its bit-at-a-time definition over a full 2 MB storage.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "image/image_buffer.h"

namespace {

constexpr uint32_t kBytes = tarvex::IMAGE_STORAGE_SIZE;

// Built once on first use and shared by both benchmarks; the fixed seed gives the same bytes in
// each run, so timings can be compared.
const std::vector<uint8_t>& RandomStorage() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> v(kBytes);
        std::mt19937 random(20240601);
        for (uint8_t& b : v) {
            b = uint8_t(random());
        }
        return v;
    }();
    return bytes;
}

using CrcFunction = uint32_t (*)(const uint8_t*, uint32_t);

// The length passed to crc is in 32-bit words, not bytes: 2 MB is 0x200000 / 4 = 524288 words. The
// check runs on each entry, before the timed loop, so its slow bitwise pass does not count in the
// figures.
void BM_Crc(benchmark::State& state, CrcFunction crc) {
    const std::vector<uint8_t>& data = RandomStorage();
    // A fast wrong answer is no answer: both must agree before anything is timed.
    if (tarvex::crc32_words(data.data(), kBytes / 4) !=
        tarvex::crc32_words_bitwise(data.data(), kBytes / 4)) {
        state.SkipWithError("crc32_words differs from crc32_words_bitwise");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc(data.data(), kBytes / 4));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

BENCHMARK_CAPTURE(BM_Crc, crc32_words_2MB, tarvex::crc32_words)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Crc, crc32_words_bitwise_2MB, tarvex::crc32_words_bitwise)
    ->Unit(benchmark::kMillisecond);

}  // namespace
