// The HEX reader on what `objcopy -I binary -O ihex` writes for 1 MB of
// random bytes (2.9 MB of text), read from memory.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "image/hex_reader.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kImageBytes = 0x100000;

struct HexInput {
    std::vector<uint8_t> image;
    std::vector<uint8_t> text;
    std::string error;
};

// objcopy is the converter users have; its output is the file to be fast on.
HexInput MakeInput() {
    HexInput input;
    input.image.resize(kImageBytes);
    std::mt19937 random(7);
    for (uint8_t& b : input.image) {
        b = uint8_t(random());
    }
    std::string dir = (fs::temp_directory_path() / "tarvex-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        input.error = "cannot make a temporary directory";
        return input;
    }
    const fs::path bin = fs::path(dir) / "image.bin";
    const fs::path hex = fs::path(dir) / "image.hex";
    std::ofstream(bin, std::ios::binary)
        .write(reinterpret_cast<const char*>(input.image.data()), kImageBytes);
    const std::string command =
        "objcopy -I binary -O ihex '" + bin.string() + "' '" + hex.string() + "'";
    if (std::system(command.c_str()) != 0) {
        input.error = "objcopy failed";
    } else {
        std::ifstream in(hex, std::ios::binary);
        input.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return input;
}

void BM_ReadHexData_objcopy_1MB(benchmark::State& state) {
    static const HexInput input = MakeInput();
    if (!input.error.empty()) {
        state.SkipWithError(input.error.c_str());
        return;
    }
    static tarvex::ImageStorage storage;
    tarvex::ImageBuffer& image = storage.image();
    if (tarvex::ReadHexData(input.text.data(), input.text.size(), image) != tarvex::HEX_OK ||
        image.length != kImageBytes || image.loadAddress != 0 ||
        std::memcmp(image.data, input.image.data(), kImageBytes) != 0) {
        state.SkipWithError("the reader does not give back the bytes objcopy was given");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarvex::ReadHexData(input.text.data(), input.text.size(), image));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.text.size()));
    state.counters["file_bytes"] = double(input.text.size());
}

BENCHMARK(BM_ReadHexData_objcopy_1MB)->Unit(benchmark::kMillisecond);

}  // namespace
