/*
 * Exercises the image loading chain from the bottom up: checksum routines and line splitting
 * first, then the HEX and BIN loaders, and last the file-level step that picks a loader and words
 * its failures. Most tests are tables of rows run through one check, with the row's name put in
 * the trace. HEX input is composed record by record from small helpers, so a row can break just
 * one field. Before a load the storage is usually filled with a marker and the length and address
 * are preset, so what a loader wrote can be told from what it left alone. That preparation must
 * come before the call under test, and the expectations after it read the same buffer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "hex_text.h"
#include "image/hex_reader.h"
#include "image/image_buffer.h"
#include "image/image_file.h"
#include "platform/paths.h"
#include "test_support.h"

#ifndef _WIN32
#include <unistd.h>
#endif

using namespace tarvex;
using tarvex::testing::TempDir;

namespace {

// Raw bytes, file contents and expected storage alike.
using Bytes = std::string;

// Storage bytes that no load has touched yet.
constexpr char MARK = 0x5A;

// With the defaults the record is well formed: -1 lets the count follow the data and 0 leaves the
// checksum right. An explicit declaredCount puts a count in the record that need not match the
// data, and a nonzero checksumDelta spoils the checksum. The text ends in one line feed, which
// Chopped(record, 1) relies on to get the bare record.
Bytes Record(int type, uint16_t address, const Bytes& data, int declaredCount = -1,
             int checksumDelta = 0) {
    return HexRecordLine(type, address, data, declaredCount, checksumDelta);
}

Bytes Data(uint16_t address, const Bytes& bytes) {
    return Record(0x00, address, bytes);
}

// High byte first, the order HEX address records use: 0x0800 becomes the bytes 08 00.
Bytes BigEndian16(uint16_t value) {
    return {char(value >> 8), char(value & 0xFF)};
}

// The value becomes the upper 16 bits of the addresses that follow, so Linear(0x0800) sets the
// base 0x08000000.
Bytes Linear(uint16_t upper) {
    return Record(0x04, 0, BigEndian16(upper));
}

// The value counts in units of 16 bytes, so Segment(0x1000) sets a base of 0x10000.
Bytes Segment(uint16_t paragraph) {
    return Record(0x02, 0, BigEndian16(paragraph));
}

// Count 0, address 0 and type 01 sum to 0x01, so the checksum is 0x100 - 0x01 = 0xFF.
const Bytes kEof = ":00000001FF\n";

// Steps of 7 make neighbouring bytes differ, so data that lands shifted by a byte does not compare
// equal. Pattern(4, 4) is 04 0B 12 19. Values wrap at 256.
Bytes Pattern(size_t size, int seed) {
    Bytes bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = char(seed + int(i) * 7);
    }
    return bytes;
}

// Expected content of the gaps between records, which the HEX reader fills with 0xFF.
Bytes Ff(size_t size) {
    return Bytes(size, char(0xFF));
}

// The standard fixes the output of mt19937 for a given seed, so a failing row fails with the same
// bytes on the next run.
Bytes RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes bytes(size, '\0');
    for (char& b : bytes) {
        b = char(rng());
    }
    return bytes;
}

// Takes two digits at a time and stops at the terminator, so an odd last digit is dropped. The
// digits must be valid hex, or std::stoi may throw.
Bytes FromHex(const char* hex) {
    Bytes bytes;
    for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
        bytes += char(std::stoi(std::string(hex + i, 2), nullptr, 16));
    }
    return bytes;
}

// Needs n no larger than the size: the subtraction is unsigned, and a wrapped result would return
// the whole text instead of a shorter one.
Bytes Chopped(const Bytes& bytes, size_t n) {
    return bytes.substr(0, bytes.size() - n);
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again and the loop ends.
Bytes ReplaceAll(Bytes text, const Bytes& from, const Bytes& to) {
    for (size_t at = text.find(from); at != Bytes::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Starts with one empty part, so text ending in the separator yields a final empty part: "a\n"
// gives "a" and "". HexRows skips that part when it rebuilds the lines.
std::vector<Bytes> Split(const Bytes& text, char separator) {
    std::vector<Bytes> parts(1);
    for (char c : text) {
        if (c == separator) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

// Changes just A to Z by hand, so the result does not depend on the locale and bytes above 0x7F
// are left as they are.
Bytes Lower(Bytes text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return text;
}

// Binary mode keeps CR LF pairs as they are on disk. A missing fixture is recorded as a failure
// without stopping the test, and the result is then empty, which is why callers assert that it is
// not.
Bytes ReadFixture(const char* name) {
    std::ifstream in(PathFromUtf8(std::string(TARVEX_TEST_DATA "/") + name), std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "missing fixture " << name;
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string WriteFile(const TempDir& dir, const std::string& name, const Bytes& content) {
    const std::string path = dir.File(name);
    std::ofstream out(PathFromUtf8(path), std::ios::binary);
    out.write(content.data(), std::streamsize(content.size()));
    // Closing before the check flushes the stream, so a write that fails late still shows in the
    // stream state.
    out.close();
    if (!out) {
        ADD_FAILURE() << "cannot write " << path;
    }
    return path;
}

// Copies without a bounds check, so offset + size must stay within IMAGE_STORAGE_SIZE. The copy is
// a string, so EXPECT_EQ compares length and content together, zero bytes included.
Bytes StorageAt(const ImageBuffer& image, size_t offset, size_t size) {
    return Bytes(reinterpret_cast<const char*>(image.data) + offset, size);
}

// Covers the whole storage and not just the capacity, so a write behind the capacity can be seen
// too. Length and load address are not touched; tests preset them separately.
void MarkStorage(ImageBuffer& image) {
    std::memset(image.data, MARK, IMAGE_STORAGE_SIZE);
}

bool StorageAllMarked(const ImageBuffer& image) {
    return std::all_of(image.data, image.data + IMAGE_STORAGE_SIZE,
                       [](uint8_t b) { return b == uint8_t(MARK); });
}

}  // namespace

// The storage holds more than the capacity it reports, so the zero check runs over
// IMAGE_STORAGE_SIZE and not over image.capacity.
TEST(Image, StorageStartsEmpty) {
    ImageStorage storage;
    const ImageBuffer& image = storage.image();
    ASSERT_NE(image.data, nullptr);
    EXPECT_EQ(image.length, 0u);
    EXPECT_EQ(image.capacity, IMAGE_CAPACITY);
    EXPECT_TRUE(
        std::all_of(image.data, image.data + IMAGE_STORAGE_SIZE, [](uint8_t b) { return b == 0; }));
}

// Both routines are held against fixed values, because comparing them with each other would miss a
// mistake they share. With no words the result is the start value 0xFFFFFFFF. A single word of all
// ones cancels that start value, which gives 0.
TEST(Crc, CheckValues) {
    const struct {
        const char* name;
        Bytes bytes;
        uint32_t crc;
    } rows[] = {
        {"no words", Bytes(), 0xFFFFFFFF},
        {"zero word", FromHex("00000000"), 0xC704DD7B},
        {"all ones", FromHex("FFFFFFFF"), 0x00000000},
        {"abcd", "abcd", 0xA62F1C36},
        {"abcdefgh", "abcdefgh", 0x18C4859C},
        {"01..08", FromHex("0102030405060708"), 0xA3141BDA},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto* data = reinterpret_cast<const uint8_t*>(row.bytes.data());
        const uint32_t words = uint32_t(row.bytes.size() / 4);
        EXPECT_EQ(crc32_words_bitwise(data, words), row.crc);
        EXPECT_EQ(crc32_words(data, words), row.crc);

        // The image storage gives no alignment guarantee to a caller's pointer.
        const Bytes shifted = '\0' + row.bytes;
        // The added zero byte moves the data up by one, and the pointer skips it again, so the
        // same words are read from a different alignment and must give the same result.
        EXPECT_EQ(crc32_words(reinterpret_cast<const uint8_t*>(shifted.data()) + 1, words),
                  row.crc);
    }
}

// Random data covers lengths for which there is no fixed value, with the bitwise routine as the
// reference.
TEST(Crc, FastMatchesBitwise) {
    const struct {
        const char* name;
        uint32_t words;
        size_t misalign;
    } rows[] = {
        {"0 words", 0, 0},
        {"1 word", 1, 0},
        {"2 words", 2, 0},
        {"3 words, unaligned", 3, 1},
        {"1001 words, unaligned", 1001, 3},
        {"firmware, 6187 words", 6187, 0},
        {"whole storage", uint32_t(IMAGE_STORAGE_SIZE / 4), 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The extra bytes in front make up for the offset: 1001 words at offset 3 need 4004 + 3 =
        // 4007 bytes. Without them the last word would run past the buffer.
        const Bytes bytes = RandomBytes(size_t(row.words) * 4 + row.misalign, row.words + 17);
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data()) + row.misalign;
        EXPECT_EQ(crc32_words(data, row.words), crc32_words_bitwise(data, row.words));
    }
}

// Only a line feed ends a line, and it is not part of the result. A carriage return or a zero byte
// stays in the line, so dealing with them is left to whoever parses it.
TEST(Lines, NextLine) {
    const struct {
        const char* name;
        Bytes content;
        std::vector<Bytes> lines;
    } rows[] = {
        {"empty", Bytes(), {}},
        {"LF, last line without LF", "ab\ncd", {"ab", "cd"}},
        {"CR LF keeps CR, no extra line at end", "ab\r\ncd\r\n", {"ab\r", "cd\r"}},
        {"empty lines", "\n\nx", {"", "", "x"}},
        {"CR alone does not end a line", "ab\rcd\r", {"ab\rcd\r"}},
        {"zero byte stays in the line", Bytes("ab\0zz\ncd", 8), {Bytes("ab\0zz", 5), "cd"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto* data = reinterpret_cast<const uint8_t*>(row.content.data());
        LineCursor cursor;
        // The old text must be replaced by each call; a reader that appended would return
        // "staleab" for the first line.
        std::string line = "stale";
        std::vector<Bytes> got;
        while (GetNextLine(data, row.content.size(), cursor, line)) {
            got.push_back(line);
            // One line too many already fails the comparison below, so the loop stops there
            // instead of spinning if the reader never reports the end.
            if (got.size() > row.lines.size()) {
                break;
            }
        }
        EXPECT_EQ(got, row.lines);
        // The cursor ends exactly at the content's size, and a further call must go on returning
        // false.
        EXPECT_EQ(cursor.cursor, row.content.size());
        EXPECT_FALSE(GetNextLine(data, row.content.size(), cursor, line));
    }
}

// The calls alternate between two texts, so a read position kept anywhere but in the cursor would
// make one text continue at the other's place.
TEST(Lines, CursorsAreIndependent) {
    const Bytes first("a1\na2\n");
    const Bytes second("b1\nb2\n");
    const auto* a = reinterpret_cast<const uint8_t*>(first.data());
    const auto* b = reinterpret_cast<const uint8_t*>(second.data());
    LineCursor ca;
    LineCursor cb;
    std::string line;
    ASSERT_TRUE(GetNextLine(a, first.size(), ca, line));
    EXPECT_EQ(line, std::string("a1"));
    ASSERT_TRUE(GetNextLine(b, second.size(), cb, line));
    EXPECT_EQ(line, std::string("b1"));
    ASSERT_TRUE(GetNextLine(a, first.size(), ca, line));
    EXPECT_EQ(line, std::string("a2"));
    ASSERT_TRUE(GetNextLine(b, second.size(), cb, line));
    EXPECT_EQ(line, std::string("b2"));
}

namespace {

// One HEX text and the state it must leave behind, for failed reads as well as for good ones.
struct HexRow {
    std::string name;
    Bytes content;
    int code;
    // A failed read leaves 0 here, even when earlier records were already stored.
    uint32_t length;
    // Set by the first data record that is accepted. It therefore stays set when a later record
    // fails, and is 0 when the failure comes before any data.
    uint32_t loadAddress;
    size_t probeOffset;
    Bytes probe;  // expected storage bytes at probeOffset
};

// Failing rows probe the storage as well: records in front of the bad one have been written, while
// the bad one must leave no trace. In the row with a wrong end-of-file count, w1 is in place
// although the length is 0.
std::vector<HexRow> HexRows() {
    const Bytes a = Pattern(16, 1);
    const Bytes b = Pattern(16, 2);
    const Bytes c = Pattern(5, 3);
    const Bytes w1 = Pattern(4, 4);
    const Bytes w2 = Pattern(4, 5);
    const Bytes w3 = Pattern(4, 6);
    // Only what the image reaches is written; the rest of the storage keeps its bytes.
    const Bytes untouched(4, MARK);

    const Bytes ascending = Linear(0x0800) + Data(0x0000, a) + Data(0x0010, b) + Data(0x0020, c) +
                            Record(0x05, 0, FromHex("08000000")) + kEof;
    Bytes relaxed;
    // Split returns an empty part behind the last line feed; wrapping it in blanks would add a
    // blank line the case is not about.
    for (const Bytes& line : Split(ascending, '\n')) {
        if (!line.empty()) {
            relaxed += " \t" + Lower(line) + "\t \r\n";
        }
    }

    // Lengths run from the load address to the furthest end: data at 0x00 and 0x20, then 0x10,
    // gives 0x24 although the last record ends at 0x14. At the upper limit, 0x080FFFF0 + 16 lies
    // 0x100000 above 0x08000000 and fits, while starting one byte later is a range error and
    // writes nothing. Linear and segment bases add: 0x08010000 + 0x10000 puts w2 at offset
    // 0x10000. In the GG row, the replaced characters 9 and 10 are the first data byte, behind
    // colon, count, address and type.
    return {
        {"linear base, ascending records", ascending, HEX_OK, 0x25, 0x08000000, 0,
         a + b + c + untouched},
        {"lower case, blanks around, CR LF", relaxed, HEX_OK, 0x25, 0x08000000, 0, a + b + c},
        {"records written by hand",
         ":020000040800F2\r\n:0B0010006164647265737320676170A7\r\n:00000001FF\r\n", HEX_OK, 11,
         0x08000010, 0, "address gap" + untouched},
        {"last line without line feed", Linear(0x0800) + Data(0, w1) + Chopped(kEof, 1), HEX_OK, 4,
         0x08000000, 0, w1},
        // Strict records: what objcopy refuses is refused, and nothing is dropped silently.
        {"zero byte at the start of a record", Linear(0x0800) + Bytes(1, '\0') + Data(0, w1) + kEof,
         HEX_ERR_FORMAT, 0, 0, 0, untouched},
        {"zero byte behind a record",
         Linear(0x0800) + Chopped(Data(0, w1), 1) + Bytes("\0junk\n", 6) + kEof, HEX_ERR_FORMAT, 0,
         0, 0, untouched},
        {"non-hex pair that reads as 00 under a fitting checksum",
         Linear(0x0800) + Bytes(Data(0, FromHex("0001"))).replace(9, 2, "GG") + kEof,
         HEX_ERR_FORMAT, 0, 0, 0, untouched},
        {"end of file with a count but no data",
         Linear(0x0800) + Data(0, w1) + Record(0x01, 0, {}, 1), HEX_ERR_FORMAT, 0, 0x08000000, 0,
         w1},
        {"more data characters than the count",
         Linear(0x0800) + Record(0x00, 0, Pattern(5, 9), 4) + kEof, HEX_ERR_FORMAT, 0, 0, 0,
         untouched},
        {"skipped type with a short count",
         Linear(0x0800) + Data(0, w1) + Record(0x05, 0, FromHex("08000000"), 3) + kEof,
         HEX_ERR_FORMAT, 0, 0x08000000, 0, w1},
        {"line over 1 KB, even of blanks",
         Linear(0x0800) + Chopped(Data(0, w1), 1) + Bytes(2000, ' ') + "\n" + kEof, HEX_ERR_FORMAT,
         0, 0, 0, untouched},
        {"record of 1 KB exactly, blanks included",
         Linear(0x0800) + Chopped(Data(0, w1), 1) +
             Bytes(size_t(HEX_LINE_MAX) - (Data(0, w1).size() - 1), ' ') + "\n" + kEof,
         HEX_OK, 4, 0x08000000, 0, w1 + untouched},

        {"gap reads 0xFF", Linear(0x0800) + Data(0x0000, w1) + Data(0x0010, w2) + kEof, HEX_OK,
         0x14, 0x08000000, 0, w1 + Ff(12) + w2},
        {"out-of-order records keep the full length",
         Linear(0x0800) + Data(0x0000, w1) + Data(0x0020, w2) + Data(0x0010, w3) + kEof, HEX_OK,
         0x24, 0x08000000, 0, w1 + Ff(12) + w3 + Ff(12) + w2},
        {"overlapping record overwrites",
         Linear(0x0800) + Data(0x0000, a) + Data(0x0004, w1) + kEof, HEX_OK, 0x10, 0x08000000, 0,
         a.substr(0, 4) + w1 + a.substr(8)},

        {"bad checksum on data", Linear(0x0800) + Record(0x00, 0, w1, -1, 1) + kEof,
         HEX_ERR_CHECKSUM, 0, 0, 0, untouched},
        {"bad checksum on end of file",
         Linear(0x0800) + Data(0, w1) + Record(0x01, 0, {}, -1, 0x80), HEX_ERR_CHECKSUM, 0,
         0x08000000, 0, w1 + untouched},
        {"bad checksum on linear address",
         Record(0x04, 0, FromHex("0800"), -1, -1) + Data(0, w1) + kEof, HEX_ERR_CHECKSUM, 0, 0, 0,
         untouched},
        {"bad checksum on segment address",
         Record(0x02, 0, FromHex("1000"), -1, 2) + Data(0, w1) + kEof, HEX_ERR_CHECKSUM, 0, 0, 0,
         untouched},
        {"bad checksum on skipped type",
         Data(0, w1) + Record(0x05, 0, FromHex("08000000"), -1, 1) + kEof, HEX_ERR_CHECKSUM, 0, 0,
         0, w1},

        {"comment line", "; app image\n" + Data(0, w1) + kEof, HEX_ERR_FORMAT, 0, 0, 0, untouched},
        {"record of 10 characters", Data(0, w1) + ":00000001F\n", HEX_ERR_FORMAT, 0, 0, 0, w1},
        {"data count beyond the line", Linear(0x0800) + Record(0x00, 0, w1, 16) + kEof,
         HEX_ERR_FORMAT, 0, 0, 0, untouched},
        {"data count running into the checksum", Linear(0x0800) + Record(0x00, 0, w1, 5) + kEof,
         HEX_ERR_FORMAT, 0, 0, 0, untouched},
        {"linear address without its value", Record(0x04, 0, FromHex("08"), 2) + Data(0, w1) + kEof,
         HEX_ERR_FORMAT, 0, 0, 0, untouched},
        {"segment address with count 1", Record(0x02, 0, FromHex("10")) + Data(0, w1) + kEof,
         HEX_ERR_FORMAT, 0, 0, 0, untouched},
        {"linear address with count 3", Record(0x04, 0, FromHex("080000")) + Data(0, w1) + kEof,
         HEX_ERR_FORMAT, 0, 0, 0, untouched},

        {"record below the load address",
         Linear(0x0800) + Data(0x0100, w1) + Data(0x0000, w2) + kEof, HEX_ERR_RANGE, 0, 0x08000100,
         0, w1},
        {"record 128 MB below lands in place",
         Linear(0x0800) + Data(0x0000, w1) + Linear(0x0000) + Data(0x0200, w2) + kEof, HEX_OK,
         0x204, 0x08000000, 0x200, w2},
        {"ends exactly at capacity",
         Linear(0x0800) + Data(0x0000, w1) + Linear(0x080F) + Data(0xFFF0, a) + kEof, HEX_OK,
         0x100000, 0x08000000, 0xFFFF0, a},
        {"one byte beyond capacity",
         Linear(0x0800) + Data(0x0000, w1) + Linear(0x080F) + Data(0xFFF1, a) + kEof, HEX_ERR_RANGE,
         0, 0x08000000, 0xFFFF0, Bytes(16, MARK)},

        // Nothing wraps round past 4 GB to address 0.
        {"record ending at 4 GB", Linear(0xFFFF) + Data(0xFFF0, a) + kEof, HEX_OK, 0x10, 0xFFFFFFF0,
         0, a},
        {"record running past 4 GB", Linear(0xFFFF) + Data(0xFFF4, a) + kEof, HEX_ERR_RANGE, 0, 0,
         0, untouched},
        {"image wrapping round to address 0",
         Linear(0xFFFF) + Data(0xFFF0, a) + Linear(0x0000) + Data(0x0000, w1) + kEof, HEX_ERR_RANGE,
         0, 0xFFFFFFF0, 0, a},
        {"segment base over a high linear base",
         Linear(0xFFFF) + Segment(0xF000) + Data(0x0000, w1) + kEof, HEX_ERR_RANGE, 0, 0, 0,
         untouched},
        {"segment and linear bases add",
         Linear(0x0801) + Data(0x0000, w1) + Segment(0x1000) + Data(0x0000, w2) + kEof, HEX_OK,
         0x10004, 0x08010000, 0x10000, w2},
        {"types 03 and 05 are skipped",
         Linear(0x0800) + Record(0x03, 0x0010, w3) + Data(0x0000, w1) + Record(0x05, 0x0020, w3) +
             kEof,
         HEX_OK, 4, 0x08000000, 0, w1 + untouched},

        {"blank lines are skipped",
         Linear(0x0800) + "\n" + Data(0x0000, w1) + " \t\r\n\r\n" + Data(0x0004, w2) + "\n" + kEof,
         HEX_OK, 8, 0x08000000, 0, w1 + w2},
        {"nothing after end of file is read",
         Linear(0x0800) + Data(0x0000, w1) + kEof + Data(0x0004, w2) + "garbage\n", HEX_OK, 4,
         0x08000000, 0, w1 + untouched},
        {"no end-of-file record", Linear(0x0800) + Data(0x0000, w1), HEX_ERR_FORMAT, 0, 0x08000000,
         0, w1},
        {"only blank lines", "\n \r\n\t\n", HEX_ERR_FORMAT, 0, 0, 0, untouched},
        {"empty file, storage untouched", Bytes(), HEX_ERR_FORMAT, 0, 0, 0, Bytes(4, MARK)},
    };
}

// Runs one row through three ways of reading: the file with default chunks, the same bytes from
// memory, and the file in chosen chunk sizes. The first run is checked in full against the row,
// and the others must agree with it.
void CheckReadHex(const HexRow& row) {
    TempDir dir;
    const std::string path = WriteFile(dir, "image.hex", row.content);

    ImageStorage storage;
    ImageBuffer& image = storage.image();
    MarkStorage(image);
    // Neither value occurs as a result in the table, so a reader that forgot to set the length or
    // the load address would be noticed, also on a failing row.
    image.length = 0x1234;
    image.loadAddress = 0x5678;

    EXPECT_EQ(ReadHexFile(path, image), row.code);
    EXPECT_EQ(image.length, row.length);
    EXPECT_EQ(image.loadAddress, row.loadAddress);
    EXPECT_EQ(StorageAt(image, row.probeOffset, row.probe.size()), row.probe);
    // The 0xFF fill stops where the image does.
    if (row.code == HEX_OK) {
        // For an image that fills the capacity this index equals IMAGE_CAPACITY, which still lies
        // inside the larger storage.
        EXPECT_EQ(image.data[image.length], uint8_t(MARK));
    }
    // Checked for failing rows too: a refused record must not spill over the capacity before the
    // error is found.
    EXPECT_EQ(image.data[IMAGE_CAPACITY], uint8_t(MARK));

    ImageStorage again;
    const auto* bytes = reinterpret_cast<const uint8_t*>(row.content.data());
    // This storage is fresh and not marked, so only the code and the length are compared.
    EXPECT_EQ(ReadHexData(bytes, row.content.size(), again.image()), row.code);
    EXPECT_EQ(again.image().length, row.length);

    // Chunk boundaries anywhere, down to one byte, change nothing.
    for (const size_t chunk : {size_t(1), size_t(7), size_t(600)}) {
        // Chunks of 1 split every record, hex pair and CR LF; chunks of 600 still cut the lines
        // padded with 2000 blanks, so a line has to be carried from one chunk to the next.
        SCOPED_TRACE("chunks of " + std::to_string(chunk));
        ImageStorage chunked;
        EXPECT_EQ(ReadHexFile(path, chunked.image(), nullptr, nullptr, chunk), row.code);
        EXPECT_EQ(chunked.image().length, row.length);
        // Compares with the first run over the image's length. On a failing row the length is 0
        // and both sides are empty.
        EXPECT_EQ(StorageAt(chunked.image(), 0, row.length), StorageAt(image, 0, row.length));
    }
}

}  // namespace

TEST(Hex, Read) {
    for (const HexRow& row : HexRows()) {
        SCOPED_TRACE(row.name);
        CheckReadHex(row);
    }
}

// A directory must be reported like a missing file. On Linux a directory can be opened for reading
// and fails only when it is read, so the two cases do not fail at the same point.
TEST(Hex, OpenFailure) {
    for (const char* name : {"missing.hex", "folder.hex"}) {
        SCOPED_TRACE(std::string(name) == "missing.hex" ? "missing file" : "directory");
        TempDir dir;
        ASSERT_TRUE(std::filesystem::create_directory(dir.path() / "folder.hex"));

        ImageStorage storage;
        ImageBuffer& image = storage.image();
        MarkStorage(image);
        image.length = 0x1234;
        image.loadAddress = 0x08000000;

        EXPECT_EQ(ReadHexFile(dir.File(name), image), int(HEX_ERR_OPEN));
        // Length and address are reset even though nothing could be read, while the storage keeps
        // its bytes. The BIN loader differs here: on failure it leaves length and address alone.
        EXPECT_EQ(image.length, 0u);
        EXPECT_EQ(image.loadAddress, 0u);
        EXPECT_TRUE(StorageAllMarked(image));
    }
}

#ifndef _WIN32
namespace {

// The objcopy of the build machine, if it has one.
std::optional<std::filesystem::path> FindObjcopy() {
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return std::nullopt;
    }
    const std::string dirs = path;
    size_t start = 0;
    while (start <= dirs.size()) {
        // The last entry has no colon behind it; find then returns npos, and the minimum turns
        // that into the end of the text.
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::filesystem::path candidate =
            std::filesystem::path(dirs.substr(start, end - start)) / "objcopy";
        std::error_code ec;
        // Empty entries, as in "/a::/b", are skipped. The error code overload keeps an unreadable
        // directory in the path from throwing.
        if (end > start && std::filesystem::is_regular_file(candidate, ec)) {
            return candidate;
        }
        // Steps over the colon. After the last entry start is one more than the size, which ends
        // the loop: for "/a:/b" start takes the values 0, 3 and 6.
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace
#endif

TEST(Hex, ReadFromObjcopy) {
#ifdef _WIN32
    GTEST_SKIP() << "objcopy is a program of the Linux build machine; the Linux run covers this";
#else
    const auto objcopy = FindObjcopy();
    if (!objcopy) {
        GTEST_SKIP() << "objcopy is not installed";
    }
    TempDir dir;
    // Odd size: the last record is short; the image crosses 64 KB boundaries.
    const Bytes bytes = RandomBytes(IMAGE_CAPACITY - 5, 42);
    WriteFile(dir, "random.bin", bytes);

    // A raw binary carries no address, so objcopy would number the records from 0;
    // --change-addresses moves them to 0x08000000, the load address expected below. Changing into
    // the directory first lets the file names stay relative.
    const std::string command = "cd '" + dir.path().string() + "' && '" + objcopy->string() +
                                "' -I binary -O ihex --change-addresses 0x08000000"
                                " random.bin random.hex";
    // Fatal, because without the converted file the checks below would only report a follow-on
    // error. The command is printed so it can be run by hand.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    ImageStorage storage;
    ImageBuffer& image = storage.image();
    ASSERT_EQ(ReadHexFile(dir.File("random.hex"), image), int(HEX_OK));
    EXPECT_EQ(image.loadAddress, 0x08000000u);
    EXPECT_EQ(image.length, uint32_t(bytes.size()));
    // Compared as a bool so that a mismatch does not print about a megabyte of bytes from each
    // side.
    EXPECT_TRUE(StorageAt(image, 0, bytes.size()) == bytes);
#endif
}

// A BIN file has no addresses of its own, so the caller passes one and the loader has to check
// that the image ends within 32 bits. 0xFFFFFFF0 + 16 is exactly 4 GB and is accepted; one byte
// more is refused, as is 0xFFFFF001 + 0x1000, which also ends one byte past.
TEST(Bin, Load) {
    const struct {
        const char* name;
        size_t size;
        uint32_t address;
        int code;
        LoadFailure failure;
    } rows[] = {
        {"empty file", 0, 0x08004000, 0, LoadFailure::None},
        {"five bytes", 5, 0x08004000, 0, LoadFailure::None},
        // The programmer stores an image up to its job area, not its whole storage.
        {"longest the programmer stores", STORE_IMAGE_MAX, 0x08004000, 0, LoadFailure::None},
        {"one byte too many", STORE_IMAGE_MAX + 1, 0x08004000, HEX_ERR_RANGE,
         LoadFailure::TooLarge},
        {"whole storage", IMAGE_STORAGE_SIZE, 0x08004000, HEX_ERR_RANGE, LoadFailure::TooLarge},
        {"ends at 4 GB", 16, 0xFFFFFFF0, 0, LoadFailure::None},
        {"one byte past 4 GB", 17, 0xFFFFFFF0, HEX_ERR_RANGE, LoadFailure::PastAddressSpace},
        {"long image high up", 0x1000, 0xFFFFF001, HEX_ERR_RANGE, LoadFailure::PastAddressSpace},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const Bytes bytes = RandomBytes(row.size, uint32_t(row.size));
        const std::string path = WriteFile(dir, "image.bin", bytes);

        ImageStorage storage;
        ImageBuffer& image = storage.image();
        MarkStorage(image);
        image.length = 77;
        image.loadAddress = 0x1111;

        // Starts with a value no row expects, so the loader must set the reason itself, including
        // None on success.
        LoadFailure failure = LoadFailure::ReadError;
        Bytes seen;
        // Appends each piece it is given, so the comparison below does not depend on how the
        // loader divides its reads.
        const FileBytesObserver observe = [&seen](const uint8_t* data, size_t size) {
            seen.insert(seen.end(), data, data + size);
        };
        EXPECT_EQ(LoadBinFile(path, row.address, image, &failure, &observe), row.code);
        EXPECT_EQ(failure, row.failure);
        // A refused file changes nothing: length, address and storage keep their presets and the
        // observer has not been given a byte. An image loaded earlier therefore survives a refused
        // BIN file.
        if (row.code != 0) {
            EXPECT_EQ(image.length, 77u);
            EXPECT_EQ(image.loadAddress, 0x1111u);
            EXPECT_TRUE(StorageAllMarked(image));
            EXPECT_TRUE(seen.empty());
            continue;
        }
        EXPECT_EQ(image.length, uint32_t(row.size));
        EXPECT_EQ(image.loadAddress, row.address);
        EXPECT_TRUE(StorageAt(image, 0, row.size) == bytes);
        EXPECT_TRUE(seen == bytes);  // the observer saw exactly the bytes loaded
        // Keeps the index inside the storage, should a row ever be accepted that fills it
        // completely.
        if (row.size < IMAGE_STORAGE_SIZE) {
            // No 0xFF fill: what lies behind the image stays as it was.
            EXPECT_EQ(image.data[row.size], uint8_t(MARK));
        }
    }
}

TEST(Bin, OpenFailure) {
    TempDir dir;
    ASSERT_TRUE(std::filesystem::create_directory(dir.path() / "folder.bin"));
    for (const char* name : {"missing.bin", "folder.bin"}) {
        SCOPED_TRACE(name);
        ImageStorage storage;
        ImageBuffer& image = storage.image();
        MarkStorage(image);
        image.length = 77;
        image.loadAddress = 0x1111;
        // Called without the failure and observer pointers, which are optional. The presets must
        // survive, as they do for a file refused for its size.
        EXPECT_EQ(LoadBinFile(dir.File(name), 0x08000000, image), int(HEX_ERR_OPEN));
        EXPECT_EQ(image.length, 77u);
        EXPECT_EQ(image.loadAddress, 0x1111u);
        EXPECT_TRUE(StorageAllMarked(image));
    }
}

// The three functions build on each other: the name is cut from the path, the extension from the
// name, and the type follows from the extension. A name without a dot counts as its own extension,
// so a file called just "hex" is a HEX file, while a trailing dot gives an empty extension and no
// supported type.
TEST(ImageFile, NamesAndTypes) {
    const struct {
        const char* row;
        const char* path;
        const char* name;
        const char* extension;
        ImageType type;
    } rows[] = {
        {"unix path", "/home/u/fw/app.hex", "app.hex", "hex", ImageType::Hex},
#ifdef _WIN32
        {"windows path, upper case", "C:\\fw\\Test.HEX", "Test.HEX", "HEX", ImageType::Hex},
        {"the last separator of either kind", "d\\sub/a.b.Bin", "a.b.Bin", "Bin", ImageType::Bin},
        {"backslash after slash", "/tmp/a\\b.hex", "b.hex", "hex", ImageType::Hex},
#else
        // Only '/' separates folders here; a '\\' is a character of the name.
        {"backslashes in a name", "C:\\fw\\Test.HEX", "C:\\fw\\Test.HEX", "HEX", ImageType::Hex},
        {"slash after backslash", "d\\sub/a.b.Bin", "a.b.Bin", "Bin", ImageType::Bin},
        {"backslash after slash", "/tmp/a\\b.hex", "a\\b.hex", "hex", ImageType::Hex},
#endif
        {"no dot: the whole name", "/tmp/hex", "hex", "hex", ImageType::Hex},
        {"bare name", "notes.txt", "notes.txt", "txt", ImageType::Unsupported},
        {"trailing dot", "/tmp/archive.", "archive.", "", ImageType::Unsupported},
        {"longer extension", "/tmp/a.hexx", "a.hexx", "hexx", ImageType::Unsupported},
        {"ELF", "/fw/app.elf", "app.elf", "elf", ImageType::Elf},
        {"Keil's ELF", "/keil/APP.AXF", "APP.AXF", "AXF", ImageType::Elf},
        {"IAR's ELF", "/iar/app.out", "app.out", "out", ImageType::Elf},
        {"S-records", "/fw/app.srec", "app.srec", "srec", ImageType::Srec},
        {"S19", "app.S19", "app.S19", "S19", ImageType::Srec},
        {"S28", "app.s28", "app.s28", "s28", ImageType::Srec},
        {"S37", "app.s37", "app.s37", "s37", ImageType::Srec},
        {"Motorola", "app.mot", "app.mot", "mot", ImageType::Srec},
        {"no S-record width of that name", "app.s20", "app.s20", "s20", ImageType::Unsupported},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.row);
        const std::string fileName = FileNameOfPath(row.path);
        EXPECT_EQ(fileName, std::string(row.name));
        // The extension keeps its spelling, "HEX" or "Bin"; the lookup of the type is what ignores
        // case.
        EXPECT_EQ(ExtensionOfName(fileName), std::string(row.extension));
        EXPECT_EQ(ImageTypeFromExtension(row.extension), row.type);
    }
}

// An empty result means the text was refused, which here happens for more than eight characters.
// The prefix counts towards them, so "0x1234567" is refused although it has seven digits. Text
// without digits, such as "" or "zz", keeps the current value, but a bare "0x" gives 0. Parsing
// ends at the first character that is not a digit, so "12g4" gives 0x12.
TEST(ImageFile, StartAddress) {
    const uint32_t current = DEFAULT_LOAD_ADDRESS;
    const struct {
        const char* name;
        const char* text;
        bool accepted;
        uint32_t address;
    } rows[] = {
        {"seven digits", "8004000", true, 0x08004000},
        {"proposal", "08000000", true, 0x08000000},
        {"empty keeps the value", "", true, current},
        {"0x prefix", "0x100", true, 0x100},
        {"0X prefix, lower case", "0X1f", true, 0x1F},
        {"0x without digits", "0x", true, 0},
        {"leading blanks", "  1A", true, 0x1A},
        {"stops at a non-digit", "12g4", true, 0x12},
        {"largest", "FFFFFFFF", true, 0xFFFFFFFF},
        {"no digits keeps the value", "zz", true, current},
        {"nine characters", "123456789", false, 0},
        {"nine with prefix", "0x1234567", false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<uint32_t> result = ParseStartAddress(row.text, DEFAULT_LOAD_ADDRESS);
        EXPECT_EQ(result.has_value(), row.accepted);
        // The expectation above does not stop the test, so the result is checked again before it
        // is dereferenced.
        if (row.accepted && result) {
            EXPECT_EQ(*result, row.address);
        }
    }
}

namespace {

// An empty message stands for success. The file written and the path loaded are separate fields,
// so a row can ask for a file that was not created.
struct LoadRow {
    const char* name;
    std::string fileName;  // empty: the file does not exist
    std::string pathName;
    Bytes content;
    ImageType type;
    std::string message;
    int code;  // 1: no loader ran
    Bytes image;
    uint32_t loadAddress;
};

// Runs the load on a buffer that already holds an image, to show which outcomes replace it and
// which leave it in place.
void CheckLoadStep(const LoadRow& row) {
    TempDir dir;
    if (!row.fileName.empty()) {
        WriteFile(dir, row.fileName, row.content);
    }
    const std::string path = dir.File(row.pathName);

    ImageStorage storage;
    ImageBuffer& buffer = storage.image();
    // Three bytes, a length and an address stand for the earlier image. Rows that expect "old" and
    // 0x1111 prove that the failure came before the buffer was touched.
    std::memcpy(buffer.data, "old", 3);
    buffer.length = 3;
    buffer.loadAddress = 0x1111;

    const LoadOutcome outcome =
        LoadImageFile(path, ExtensionOfName(FileNameOfPath(path)), 0x08004000, buffer);
    EXPECT_EQ(outcome.ok, row.message.empty());
    EXPECT_EQ(outcome.type, row.type);
    EXPECT_EQ(outcome.message, row.message);
    EXPECT_EQ(outcome.code.has_value(), row.code != 1);
    if (outcome.code) {
        EXPECT_EQ(*outcome.code, row.code);
    }
    // Reads as many bytes as the buffer claims to hold, so a wrong length fails here as well as
    // wrong content.
    EXPECT_EQ(StorageAt(buffer, 0, buffer.length), row.image);
    EXPECT_EQ(buffer.loadAddress, row.loadAddress);
}

}  // namespace

// Both fixtures hold the same image, so the BIN file serves as the expected content for the HEX
// rows too. If one of them is changed, the other has to follow.
TEST(ImageFile, LoadStep) {
    const Bytes hex = ReadFixture("hex_app.hex");
    const Bytes bin = ReadFixture("bin_app.bin");
    ASSERT_FALSE(hex.empty());
    ASSERT_FALSE(bin.empty());
    const std::string failed = MSG_LOAD_FAILED;
    const std::string unsupported = MSG_UNSUPPORTED_TYPE;
    const Bytes unchanged("old");

    // A linear address record for 0x0800 sums to 0x02 + 0x04 + 0x08 = 0x0E, so its checksum is
    // 0x100 - 0x0E = 0xF2; writing F3 there breaks it. The row expects load address 0, so the
    // error has to come before the first data record. It also shows that a HEX file that fails
    // while being read discards the old image, whereas a missing file or an unsupported type keeps
    // it.
    const LoadRow rows[] = {
        {"Test.HEX", "Test.HEX", "Test.HEX", hex, ImageType::Hex, "", 0, bin, 0x08000000},
        {"a.Bin at the typed address", "a.Bin", "a.Bin", bin, ImageType::Bin, "", 0, bin,
         0x08004000},
        {"a file named hex", "hex", "hex", hex, ImageType::Hex, "", 0, bin, 0x08000000},
        {"a.txt", "a.txt", "a.txt", "notes\n", ImageType::Unsupported, unsupported, 1, unchanged,
         0x1111},
        // The first bytes tell the type before the name does.
        {"HEX in a.txt", "a.txt", "a.txt", hex, ImageType::Hex, "", 0, bin, 0x08000000},
        {"HEX with a bad checksum", "bad.hex", "bad.hex", ReplaceAll(hex, "F2\r\n", "F3\r\n"),
         ImageType::Hex, failed, HEX_ERR_CHECKSUM, Bytes(), 0},
        {"missing BIN", "", "missing.bin", Bytes(), ImageType::Bin, failed, HEX_ERR_OPEN, unchanged,
         0x1111},
    };
    for (const LoadRow& row : rows) {
        SCOPED_TRACE(row.name);
        CheckLoadStep(row);
    }
}

namespace {

// The three special words in content make CheckLoadFailure meet something other than a written
// file, so they cannot be used as real file content in a row.
struct FailureRow {
    const char* row;
    const char* name;
    Bytes content;  // "missing", "folder", "huge": made so
    LoadFailure failure;
    // Counted from 1, blank lines included; 0 means that no line can be named.
    uint32_t line;
    const char* text;
};

void CheckLoadFailure(const TempDir& dir, const std::string& name, LoadFailure failure,
                      uint32_t line, const std::string& text) {
    ImageStorage storage;
    const std::string p = dir.File(name);
    const LoadOutcome outcome =
        LoadImageFile(p, ExtensionOfName(FileNameOfPath(p)), DEFAULT_LOAD_ADDRESS, storage.image());
    EXPECT_EQ(outcome.ok, failure == LoadFailure::None);
    EXPECT_EQ(outcome.failure, failure);
    EXPECT_EQ(outcome.line, line);
    EXPECT_EQ(LoadFailureText(outcome.failure, outcome.line), text);
}

}  // namespace

TEST(ImageFile, LoadFailureReasons) {
    const Bytes w1 = Pattern(4, 4);
    const FailureRow rows[] = {
        {"missing", "a.hex", "missing", LoadFailure::Missing, 0, "file not found"},
        {"folder", "a.bin", "folder", LoadFailure::NotRegular, 0, "not a regular file"},
        {"BIN over what the programmer stores", "a.bin", "huge", LoadFailure::TooLarge, 0,
         "file too large (the programmer stores at most 2088960 bytes)"},
        {"past 4 GB on line 4", "a.hex",
         Linear(0xFFFF) + Data(0xFFF0, Pattern(16, 1)) + Linear(0x0000) + Data(0, w1) + kEof,
         LoadFailure::PastAddressSpace, 4,
         "the image would run past the 4 GB address space at line 4"},
        {"stray letter on line 3", "a.hex", Linear(0x0800) + Data(0, w1) + ":0X000001FF\n",
         LoadFailure::HexFormat, 3, "HEX format error at line 3"},
        {"checksum on line 2", "a.hex", Linear(0x0800) + Record(0x00, 0, w1, -1, 1) + kEof,
         LoadFailure::HexChecksum, 2, "HEX checksum error at line 2"},
        {"below the load address on line 4", "a.hex",
         Linear(0x0800) + Data(0x0100, w1) + "\n" + Data(0x0000, w1) + kEof,
         LoadFailure::BelowLoadAddress, 4, "address below the load address at line 4"},
        {"over 1 MB on line 4", "a.hex",
         Linear(0x0800) + Data(0, w1) + Linear(0x0810) + Data(0, w1) + kEof,
         LoadFailure::OverCapacity, 4, "image over 1 MB at line 4"},
        {"no end-of-file record", "a.hex", Linear(0x0800) + Data(0, w1), LoadFailure::HexFormat, 0,
         "HEX format error: no end-of-file record"},
        {"loaded", "a.hex", Linear(0x0800) + Data(0, w1) + kEof, LoadFailure::None, 0, ""},
    };
    for (const FailureRow& row : rows) {
        SCOPED_TRACE(row.row);
        TempDir dir;
        const std::filesystem::path path = PathFromUtf8(dir.File(row.name));
        if (row.content == "folder") {
            ASSERT_TRUE(std::filesystem::create_directory(path));
        } else if (row.content == "huge") {
            { std::ofstream(path, std::ios::binary).put('\0'); }
            // resize_file needs an existing file, hence the single byte written first. Growing it
            // gives the size without writing the data, and the size is what the loader refuses.
            std::filesystem::resize_file(path, STORE_IMAGE_MAX + 1);
        } else if (row.content != "missing") {
            // "missing" gets past this branch without creating anything, so the path stays free.
            WriteFile(dir, row.name, row.content);
        }
        CheckLoadFailure(dir, row.name, row.failure, row.line, row.text);
    }
}

// A file the user may not read. Windows has no owner-only read bit to take
// away, and root reads every file.
TEST(ImageFile, LoadFailureNoReadPermission) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX file permissions: Windows read access is an ACL matter";
#else
    // The permission bits do not hold root back, so the load would succeed and the test would fail
    // for no fault of the loader.
    if (geteuid() == 0) {
        GTEST_SKIP() << "root reads every file";
    }
    SCOPED_TRACE("no read permission");
    TempDir dir;
    // The content is a complete HEX file, so the missing permission is the only reason left for
    // the load to fail.
    WriteFile(dir, "a.hex", Data(0, Pattern(4, 1)) + kEof);
    // Replaces the whole set of permission bits, which takes the read bit away from the owner too.
    // The directory can still be cleaned up, since deleting a file depends on the directory's
    // permissions and not on the file's.
    std::filesystem::permissions(PathFromUtf8(dir.File("a.hex")),
                                 std::filesystem::perms::owner_write);
    CheckLoadFailure(dir, "a.hex", LoadFailure::PermissionDenied, 0, "permission denied");
#endif
}

// What a digest of a load is taken over: the file's bytes as the loader read
// them, each once, whether HEX text or BIN bytes.
TEST(ImageFile, ObserverSeesTheFileAsRead) {
    for (const char* name : {"hex_app.hex", "bin_app.bin"}) {
        SCOPED_TRACE(name);
        const Bytes file = ReadFixture(name);
        ASSERT_FALSE(file.empty());
        // Collects the pieces in the order they arrive, so bytes left out, repeated or swapped all
        // make the comparison fail.
        Bytes seen;
        const FileBytesObserver observe = [&seen](const uint8_t* data, size_t size) {
            seen.insert(seen.end(), data, data + size);
        };
        ImageStorage storage;
        const std::string path = std::string(TARVEX_TEST_DATA) + "/" + name;
        const LoadOutcome outcome = LoadImageFile(path, ExtensionOfName(name), DEFAULT_LOAD_ADDRESS,
                                                  storage.image(), &observe);
        ASSERT_TRUE(outcome.ok);
        // The first bytes also serve to tell the file type, and that look must not reach the
        // observer as a second copy. For HEX the observer gets the text of the file, not the
        // decoded image.
        EXPECT_TRUE(seen == file);
    }
}
