// S-record reader on arbitrary text. The first input byte picks a read size;
// the rest is the file. It must stay inside the image capacity, leave an
// empty image on every failure, give the same result, image and failure line
// from the file in chunks as from memory, and read back what it loaded once
// that image is written out as S3 records. Each input is read twice: as it
// is, and with the checksum of every well-formed line set right, so that
// mutations reach the record handling behind the checksum test.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "image/srec_reader.h"

namespace {

// Storages writes this many bytes past two of the capacities, so ImageStorage must own at least
// that much room there.
constexpr size_t kGuard = 512;
constexpr uint8_t kGuardByte = 0xA5;
// At 32 data bytes a record, the largest image written out again gives 2048 S3 lines.
constexpr uint32_t kRoundTripMax = 0x10000;

// The file and memory buffers carry guard bytes, filled once here and not refilled between inputs.
// The third buffer only takes the round trip and has none.
struct Storages {
    tarvex::ImageStorage file;
    tarvex::ImageStorage memory;
    tarvex::ImageStorage again;
    Storages() {
        std::memset(file.image().data + file.image().capacity, kGuardByte, kGuard);
        std::memset(memory.image().data + memory.image().capacity, kGuardByte, kGuard);
    }
};

// Built on the first call and never freed, so image contents carry over from one input to the next
// and the readers have to reset the length themselves.
Storages& Images() {
    static Storages* storages = new Storages;
    return *storages;
}

// The file is created once per process under a unique name, so fuzzers running side by side don't
// overwrite each other's input. The descriptor is closed because CheckRead reopens the file by
// name.
const std::string& InputPath() {
    static const std::string path = [] {
        std::string p = "/tmp/tarvex-fuzz-srec-XXXXXX";
        const int fd = mkstemp(p.data());
        FUZZ_CHECK(fd >= 0);
        close(fd);
        std::atexit([] { std::remove(InputPath().c_str()); });
        return p;
    }();
    return path;
}

// Gives -1 for anything but a hex digit, which WithChecksumsSet uses as its test before it
// combines digits.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The range from tab to carriage return takes in the CR of a CRLF line end, whatever the locale.
bool Blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The text with the last two digits of every line that looks like an
// S-record (blanks around it allowed) replaced by its correct checksum.
std::string WithChecksumsSet(const std::string& input) {
    std::string text = input;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        size_t first = start;
        size_t last = end;
        while (first < last && Blank(text[first])) {
            ++first;
        }
        while (last > first && Blank(text[last - 1])) {
            --last;
        }
        const size_t length = last - first;
        // Six characters are the least: S, type, two count digits and two checksum digits. Neither
        // the type nor the count is checked, so records with a wrong one still get a valid
        // checksum and reach the reader's later tests.
        bool digits = length >= 6 && length % 2 == 0 && text[first] == 'S';
        for (size_t i = first + 2; digits && i < last; ++i) {
            digits = HexDigit(text[i]) >= 0;
        }
        if (digits) {
            uint8_t sum = 0;
            // Stops before the last pair, the old checksum. For S5030001 plus two digits the sum
            // is 03+00+01 = 04, and the new checksum is FB.
            for (size_t i = first + 2; i + 2 < last; i += 2) {
                sum = uint8_t(sum + (HexDigit(text[i]) << 4 | HexDigit(text[i + 1])));
            }
            const uint8_t checksum = uint8_t(0xFF - sum);
            // Overwriting in place keeps the text's length, so the line end found above stays
            // valid.
            text[last - 2] = "0123456789ABCDEF"[checksum >> 4];
            text[last - 1] = "0123456789ABCDEF"[checksum & 0x0F];
        }
        start = end + 1;
    }
    return text;
}

// Writes 32-byte S3 records and a closing S7. 33 bytes at 0x1000 give a record with count 25 at
// 00001000, one with count 06 at 00001020, then S70500001000EA.
std::string WriteS3(const uint8_t* bytes, uint32_t size, uint32_t address) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    const auto record = [&](char type, uint32_t at, const uint8_t* data, uint32_t count) {
        out += 'S';
        out += type;
        uint8_t sum = 0;
        const auto put = [&](uint8_t b) {
            out += digits[b >> 4];
            out += digits[b & 0x0F];
            sum = uint8_t(sum + b);
        };
        // The count covers four address bytes, the data and the checksum byte, and goes through
        // put because it is part of the sum.
        put(uint8_t(count + 5));
        for (int shift = 24; shift >= 0; shift -= 8) {
            put(uint8_t(at >> shift));
        }
        for (uint32_t i = 0; i < count; ++i) {
            put(data[i]);
        }
        const uint8_t checksum = uint8_t(0xFF - sum);
        out += digits[checksum >> 4];
        out += digits[checksum & 0x0F];
        out += '\n';
    };
    for (uint32_t done = 0; done < size; done += 32) {
        record('3', address + done, bytes + done, std::min<uint32_t>(32, size - done));
    }
    record('7', address, nullptr, 0);
    return out;
}

// Reads the same text through the file and from memory, and compares both outcomes before it tries
// the round trip.
void CheckRead(const std::string& text, size_t chunk) {
    {
        // Opening with "wb" drops the previous input, and closing before the read flushes the new
        // one to the file.
        FILE* f = std::fopen(InputPath().c_str(), "wb");
        FUZZ_CHECK(f != nullptr);
        FUZZ_CHECK(std::fwrite(text.data(), 1, text.size(), f) == text.size());
        std::fclose(f);
    }
    tarvex::ImageBuffer& fromFile = Images().file.image();
    tarvex::ImageBuffer& image = Images().memory.image();
    tarvex::ImageReadInfo fileInfo, info;
    const int a = tarvex::ReadSrecFile(InputPath(), fromFile, &fileInfo, nullptr, chunk);
    const int result = tarvex::ReadSrecData(reinterpret_cast<const uint8_t*>(text.data()),
                                            text.size(), image, &info);

    FUZZ_CHECK(result == tarvex::HEX_OK || result == tarvex::HEX_ERR_RANGE ||
               result == tarvex::HEX_ERR_FORMAT || result == tarvex::HEX_ERR_CHECKSUM);
    FUZZ_CHECK(a == result);
    FUZZ_CHECK(fileInfo.failure == info.failure && fileInfo.line == info.line);
    FUZZ_CHECK((result == tarvex::HEX_OK) == (info.failure == tarvex::LoadFailure::None));
    FUZZ_CHECK(fromFile.length == image.length);
    // Checked before the early return, so an overrun counts even when the input is refused.
    for (size_t i = 0; i < kGuard; ++i) {
        FUZZ_CHECK(image.data[image.capacity + i] == kGuardByte);
        FUZZ_CHECK(fromFile.data[fromFile.capacity + i] == kGuardByte);
    }
    if (result != tarvex::HEX_OK) {
        FUZZ_CHECK(image.length == 0);
        return;
    }
    FUZZ_CHECK(image.length <= image.capacity);
    FUZZ_CHECK(fromFile.loadAddress == image.loadAddress);
    FUZZ_CHECK(std::memcmp(fromFile.data, image.data, image.length) == 0);

    if (image.length == 0 || image.length > kRoundTripMax) {
        return;
    }
    const std::string written = WriteS3(image.data, image.length, image.loadAddress);
    tarvex::ImageBuffer& copy = Images().again.image();
    FUZZ_CHECK(tarvex::ReadSrecData(reinterpret_cast<const uint8_t*>(written.data()),
                                    written.size(), copy) == tarvex::HEX_OK);
    FUZZ_CHECK(copy.length == image.length);
    FUZZ_CHECK(copy.loadAddress == image.loadAddress);
    FUZZ_CHECK(std::memcmp(copy.data, image.data, image.length) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // Adding one gives 1 to 256, so the read size is never zero.
    const size_t chunk = size_t(data[0]) + 1;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    CheckRead(text, chunk);
    const std::string fixed = WithChecksumsSet(text);
    // An unchanged text would only repeat the first read.
    if (fixed != text) {
        CheckRead(fixed, chunk);
    }
    return 0;
}
