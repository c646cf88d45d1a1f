// The load step on a real file: the first bytes, else the name's extension,
// pick the loader; a HEX, S-record or ELF file must give what its reader gives
// on the same bytes in memory, a BIN file its bytes as they are, any other
// type nothing at all.
//
// Input: one byte choosing the file name, four bytes of BIN start address,
// then the file's content.

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "image/elf_reader.h"
#include "image/hex_reader.h"
#include "image/image_file.h"
#include "image/srec_reader.h"

namespace {

using tarvex::fuzz::InputReader;

// Upper case, no dot at all and a double extension go through the same rule.
const char* const kNames[] = {
    "app.hex", "APP.HEX", "app.bin", "a.Bin",   "app.txt", "hex",      "bin",     "app.hex.bin",
    "app.",    "app",     "app.elf", "APP.AXF", "app.s19", "app.srec", "app.MOT",
};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

// Leftover storage bytes a refused load must not touch.
constexpr uint32_t kUntouchedLength = 0x1234;
constexpr uint32_t kUntouchedAddress = 0xDEADBEEF;
constexpr uint8_t kUntouchedByte = 0x5A;

std::filesystem::path& WorkDir() {
    static std::filesystem::path dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarvex-fuzz-XXXXXX");
        FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
        return std::filesystem::path(pattern);
    }();
    return dir;
}

// Made after the directory, so it is destroyed before it.
struct WorkDirCleanup {
    WorkDirCleanup() { WorkDir(); }
    ~WorkDirCleanup() {
        std::error_code ec;
        std::filesystem::remove_all(WorkDir(), ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static WorkDirCleanup cleanup;
    static tarvex::ImageStorage storage;
    static tarvex::ImageStorage reference;

    InputReader input(data, size);
    const std::string name = kNames[input.Byte() % kNameCount];
    const uint32_t binAddress = input.Le32();
    const uint8_t* content = input.Here();
    const size_t contentSize = input.Remaining();

    const std::filesystem::path path = WorkDir() / name;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(content), std::streamsize(contentSize));
        FUZZ_CHECK(out.good());
    }

    tarvex::ImageBuffer& image = storage.image();
    image.length = kUntouchedLength;
    image.loadAddress = kUntouchedAddress;
    std::memset(image.data, kUntouchedByte, 64);

    const std::string extension = tarvex::ExtensionOfName(name);
    const tarvex::LoadOutcome outcome =
        tarvex::LoadImageFile(path.string(), extension, binAddress, image);
    std::filesystem::remove(path);

    tarvex::ImageType expectedType =
        tarvex::ImageTypeFromContent(content, std::min(contentSize, tarvex::IMAGE_TYPE_PROBE_SIZE));
    if (expectedType == tarvex::ImageType::Unsupported) {
        expectedType = tarvex::ImageTypeFromExtension(extension);
    }
    FUZZ_CHECK(outcome.type == expectedType);
    if (expectedType == tarvex::ImageType::Bin &&
        uint64_t(binAddress) + contentSize > (uint64_t(1) << 32)) {
        // Bytes that would run past 4 GB are refused, never wrapped round to 0.
        FUZZ_CHECK(!outcome.ok && outcome.code && *outcome.code != 0);
        FUZZ_CHECK(outcome.failure == tarvex::LoadFailure::PastAddressSpace);
    } else if (expectedType == tarvex::ImageType::Bin) {
        FUZZ_CHECK(outcome.code && *outcome.code == 0);
        FUZZ_CHECK(image.length == contentSize);
        FUZZ_CHECK(image.loadAddress == binAddress);
        FUZZ_CHECK(contentSize == 0 || std::memcmp(image.data, content, contentSize) == 0);
    } else if (expectedType == tarvex::ImageType::Unsupported) {
        FUZZ_CHECK(!outcome.ok && !outcome.code);
        FUZZ_CHECK(outcome.message == tarvex::MSG_UNSUPPORTED_TYPE);
        FUZZ_CHECK(image.length == kUntouchedLength && image.loadAddress == kUntouchedAddress);
        for (size_t i = 0; i < 64; ++i) {
            FUZZ_CHECK(image.data[i] == kUntouchedByte);
        }
        return 0;
    } else {
        tarvex::ImageBuffer& expected = reference.image();
        tarvex::ImageReadInfo info;
        std::vector<tarvex::ImageSegment> segments;
        const int code =
            expectedType == tarvex::ImageType::Hex
                ? tarvex::ReadHexData(content, contentSize, expected, &info)
            : expectedType == tarvex::ImageType::Srec
                ? tarvex::ReadSrecData(content, contentSize, expected, &info)
                : tarvex::ReadElfData(content, contentSize, expected, &info, &segments);
        FUZZ_CHECK(outcome.code && *outcome.code == code);
        FUZZ_CHECK(outcome.failure == info.failure && outcome.line == info.line);
        FUZZ_CHECK(outcome.segments == segments);
        FUZZ_CHECK(image.length == expected.length);
        FUZZ_CHECK(image.loadAddress == expected.loadAddress);
        // Only a loaded image counts, and only its own bytes: what lies
        // behind it is left over from earlier loads and differs between the
        // two buffers, and a failed load is thrown away by its caller.
        FUZZ_CHECK(code != 0 || std::memcmp(image.data, expected.data, image.length) == 0);
        if (contentSize == 0) {
            // An empty file is refused before anything is filled.
            FUZZ_CHECK(code == tarvex::HEX_ERR_FORMAT);
            for (size_t i = 0; i < 64; ++i) {
                FUZZ_CHECK(image.data[i] == kUntouchedByte);
            }
        }
    }
    FUZZ_CHECK(outcome.ok == (*outcome.code == 0));
    FUZZ_CHECK(outcome.ok ? outcome.message.empty() : outcome.message == tarvex::MSG_LOAD_FAILED);
    return 0;
}
