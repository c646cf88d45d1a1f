// The load step on a real file: the name's extension picks the loader; a HEX
// file must give what the reader gives on the same bytes in memory, a BIN file
// its bytes as they are, any other type nothing at all.
//
// Input: one byte choosing the file name, four bytes of BIN start address,
// then the file's content.

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "image/hex_reader.h"
#include "image/image_file.h"

namespace {

using tarvex::fuzz::InputReader;

// Upper case, no dot at all and a double extension go through the same rule.
const char* const kNames[] = {
    "app.hex", "APP.HEX", "app.bin", "a.Bin", "app.txt", "hex", "bin", "app.hex.bin", "app.", "app",
};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

// Leftover storage bytes a refused load must not touch.
constexpr uint32_t kUntouchedLength = 0x1234;
constexpr uint32_t kUntouchedAddress = 0xDEADBEEF;
constexpr uint8_t kUntouchedByte = 0x5A;

std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return text;
}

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

    const std::string lower = LowerAscii(extension);
    if (lower == "hex") {
        FUZZ_CHECK(outcome.type == tarvex::ImageType::Hex);
        tarvex::ImageBuffer& expected = reference.image();
        const int code = tarvex::ReadHexData(content, contentSize, expected);
        FUZZ_CHECK(outcome.code && *outcome.code == code);
        FUZZ_CHECK(image.length == expected.length);
        FUZZ_CHECK(image.loadAddress == expected.loadAddress);
        if (contentSize > 0) {
            // Only a loaded image counts, and only its own bytes: what lies
            // behind it is left over from earlier loads and differs between
            // the two buffers, and a failed load is thrown away by its caller.
            FUZZ_CHECK(code != 0 || std::memcmp(image.data, expected.data, image.length) == 0);
        } else {
            // An empty file is refused before anything is filled.
            FUZZ_CHECK(code == tarvex::HEX_ERR_FORMAT);
            for (size_t i = 0; i < 64; ++i) {
                FUZZ_CHECK(image.data[i] == kUntouchedByte);
            }
        }
    } else if (lower == "bin") {
        FUZZ_CHECK(outcome.type == tarvex::ImageType::Bin);
        FUZZ_CHECK(outcome.code && *outcome.code == 0);
        FUZZ_CHECK(image.length == contentSize);
        FUZZ_CHECK(image.loadAddress == binAddress);
        FUZZ_CHECK(contentSize == 0 || std::memcmp(image.data, content, contentSize) == 0);
    } else {
        FUZZ_CHECK(outcome.type == tarvex::ImageType::Unsupported);
        FUZZ_CHECK(!outcome.ok && !outcome.code);
        FUZZ_CHECK(outcome.message == tarvex::MSG_UNSUPPORTED_TYPE);
        FUZZ_CHECK(image.length == kUntouchedLength && image.loadAddress == kUntouchedAddress);
        for (size_t i = 0; i < 64; ++i) {
            FUZZ_CHECK(image.data[i] == kUntouchedByte);
        }
        return 0;
    }
    FUZZ_CHECK(outcome.ok == (*outcome.code == 0));
    FUZZ_CHECK(outcome.ok ? outcome.message.empty() : outcome.message == tarvex::MSG_LOAD_FAILED);
    return 0;
}
