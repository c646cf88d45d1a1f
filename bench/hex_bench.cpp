// The HEX reader on what `objcopy -I binary -O ihex` writes for 1 MB and for
// 64 KB of random bytes, read from a file through ReadHexFile, as users load it.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "image/hex_reader.h"

namespace {

namespace fs = std::filesystem;

// Folders to remove when the process ends; the benchmarks read from them until then.
std::vector<std::string>& TemporaryFolders() {
    static std::vector<std::string> folders;
    return folders;
}

struct Cleanup {
    Cleanup() { TemporaryFolders(); }  // made first, so that it is gone last
    ~Cleanup() {
        for (const std::string& dir : TemporaryFolders()) {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    }
} cleanup;

struct HexInput {
    std::vector<uint8_t> image;
    std::string path;  // the HEX file, kept for the benchmark's run
    uint64_t fileBytes = 0;
    std::string error;
};

// objcopy is the converter users have; its output is the file to be fast on.
HexInput MakeInput(uint32_t bytes, uint32_t seed) {
    HexInput input;
    input.image.resize(bytes);
    std::mt19937 random(seed);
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
        .write(reinterpret_cast<const char*>(input.image.data()), bytes);
    const std::string command =
        "objcopy -I binary -O ihex '" + bin.string() + "' '" + hex.string() + "'";
    if (std::system(command.c_str()) != 0) {
        input.error = "objcopy failed";
        return input;
    }
    input.path = hex.string();
    input.fileBytes = fs::file_size(hex);
    TemporaryFolders().push_back(dir);
    return input;
}

void ReadHexFileBench(benchmark::State& state, const HexInput& input) {
    if (!input.error.empty()) {
        state.SkipWithError(input.error.c_str());
        return;
    }
    // A fresh storage per run would time the system's page faults, not the reader.
    static tarvex::ImageStorage storage;
    tarvex::ImageBuffer& image = storage.image();
    if (tarvex::ReadHexFile(input.path, image) != tarvex::HEX_OK ||
        image.length != input.image.size() || image.loadAddress != 0 ||
        std::memcmp(image.data, input.image.data(), input.image.size()) != 0) {
        state.SkipWithError("the reader does not give back the bytes objcopy was given");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarvex::ReadHexFile(input.path, image));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.fileBytes));
    state.counters["file_bytes"] = double(input.fileBytes);
}

const HexInput& Input1MB() {
    static const HexInput input = MakeInput(0x100000, 7);
    return input;
}

const HexInput& Input64KB() {
    static const HexInput input = MakeInput(0x10000, 8);
    return input;
}

void BM_ReadHexFile_objcopy_1MB(benchmark::State& state) {
    ReadHexFileBench(state, Input1MB());
}

void BM_ReadHexFile_objcopy_64KB(benchmark::State& state) {
    ReadHexFileBench(state, Input64KB());
}

BENCHMARK(BM_ReadHexFile_objcopy_1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadHexFile_objcopy_64KB)->Unit(benchmark::kMicrosecond);

}  // namespace
