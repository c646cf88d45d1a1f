// The chunked file path of the Intel HEX reader against the in-memory one:
// whatever the text and wherever the chunk boundaries fall (the first input
// byte picks the read size), both give the same result, the same image and
// the same failure line, and neither writes outside the image's capacity.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "image/hex_reader.h"

namespace {

constexpr size_t kGuard = 512;
constexpr uint8_t kGuardByte = 0xA5;

struct Storages {
    tarvex::ImageStorage file;
    tarvex::ImageStorage memory;
    Storages() {
        std::memset(file.image().data + file.image().capacity, kGuardByte, kGuard);
        std::memset(memory.image().data + memory.image().capacity, kGuardByte, kGuard);
    }
};

Storages& Images() {
    static Storages* storages = new Storages;
    return *storages;
}

const std::string& InputPath() {
    static const std::string path = [] {
        std::string p = "/tmp/tarvex-fuzz-hex-XXXXXX";
        const int fd = mkstemp(p.data());
        FUZZ_CHECK(fd >= 0);
        close(fd);
        std::atexit([] { std::remove(InputPath().c_str()); });
        return p;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const size_t chunk = size_t(data[0]) + 1;
    const uint8_t* text = data + 1;
    const size_t textSize = size - 1;
    {
        FILE* f = std::fopen(InputPath().c_str(), "wb");
        FUZZ_CHECK(f != nullptr);
        FUZZ_CHECK(std::fwrite(text, 1, textSize, f) == textSize);
        std::fclose(f);
    }
    tarvex::ImageBuffer& fromFile = Images().file.image();
    tarvex::ImageBuffer& fromMemory = Images().memory.image();
    tarvex::HexReadInfo fileInfo, memoryInfo;
    const int a = tarvex::ReadHexFile(InputPath(), fromFile, &fileInfo, nullptr, chunk);
    const int b = tarvex::ReadHexData(text, textSize, fromMemory, &memoryInfo);

    FUZZ_CHECK(a == b);
    FUZZ_CHECK(fileInfo.failure == memoryInfo.failure);
    FUZZ_CHECK(fileInfo.line == memoryInfo.line);
    FUZZ_CHECK(fromFile.length == fromMemory.length);
    FUZZ_CHECK((a == tarvex::HEX_OK) == (fileInfo.failure == tarvex::LoadFailure::None));
    if (a == tarvex::HEX_OK) {
        FUZZ_CHECK(fromFile.loadAddress == fromMemory.loadAddress);
        FUZZ_CHECK(std::memcmp(fromFile.data, fromMemory.data, fromFile.length) == 0);
    } else {
        FUZZ_CHECK(fromFile.length == 0);
    }
    for (size_t i = 0; i < kGuard; ++i) {
        FUZZ_CHECK(fromFile.data[fromFile.capacity + i] == kGuardByte);
    }
    return 0;
}
