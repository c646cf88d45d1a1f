#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "image/image_buffer.h"

namespace tarvex {

enum HexResult : int {
    HEX_OK = 0,
    HEX_ERR_RANGE = -2,     // data would reach beyond the image capacity
    HEX_ERR_FORMAT = -3,    // empty file, a line that is no record, no end-of-file record
    HEX_ERR_CHECKSUM = -4,  // a record's checksum does not match
    HEX_ERR_OPEN = -5,      // the file cannot be opened or read
};

// Why a file did not load, for the line that says so under the load failure.
enum class LoadFailure {
    None,
    Missing,           // no such file
    PermissionDenied,  // no read access to it or to its folder
    NotRegular,        // a folder, device or other special file
    TooLarge,          // larger than the image storage
    ReadError,         // opened, but reading it failed
    HexFormat,         // a line that is no well-formed record, or no end-of-file record
    HexChecksum,       // a record's checksum does not match
    BelowLoadAddress,  // a data record below the first one's address
    OverCapacity,      // data beyond the 1 MB an image may hold
    SrecFormat,        // a line that is no well-formed S-record, or no data and no end record
    SrecChecksum,      // an S-record's checksum does not match
    SrecCount,         // an S5/S6 count that differs from the data records before it
    SrecOverlap,       // an S-record data record over bytes that an earlier one wrote
    ElfNotElf,         // no ELF identification (only when the ELF reader was asked for)
    Elf64,             // a 64-bit ELF file
    ElfBigEndian,      // a big-endian ELF file
    ElfHeader,         // an ELF header that is damaged (class, version, entry sizes)
    ElfNotExecutable,  // a relocatable or shared object, not an executable
    ElfNotArm,         // built for another machine than ARM
    ElfOutsideFile,    // the ELF header, the program headers or a segment lie beyond the file
    ElfNoLoadable,     // no loadable segment with bytes in the file
    ElfOverlap,        // two loadable segments share addresses
    PastAddressSpace,  // the image would run past the 4 GB address space
};

// Sees the file's bytes as a loader reads them, each once and in order (to
// hash exactly what was loaded).
using FileBytesObserver = std::function<void(const uint8_t* data, size_t size)>;

// Where a read stopped: the failure and its line (1-based; 0 for a failure
// that is not one line's, such as an empty file or a missing end record).
struct ImageReadInfo {
    LoadFailure failure = LoadFailure::None;
    uint32_t line = 0;
};
using HexReadInfo = ImageReadInfo;

// No valid record is longer than 521 characters (an S-record 514); a longer
// line is refused at once, so that a file without line feeds is never held in
// memory.
constexpr size_t HEX_LINE_MAX = 1024;

// Position of GetNextLine within one file's content; each read has its own.
struct LineCursor {
    size_t cursor = 0;
    size_t lineEnd = 0;
};

// Delivers the next line (without its line feed; a zero byte stays in it, for
// the reader to refuse) and advances the cursor; false once the content is
// used up.
bool GetNextLine(const uint8_t* content, size_t size, LineCursor& cursor, std::string& line);

// How much of a text image file is read at a time.
constexpr size_t TEXT_READ_CHUNK = 64 * 1024;

// Reads an Intel HEX file into `image`; returns one of HexResult.
// Only the bytes up to the image's end are written (0xFF between records);
// the storage behind it keeps what it held. `info`, when given, says why a
// read failed and at which line. `chunkSize` is there so that tests and the
// fuzz target can put the read boundaries anywhere.
int ReadHexFile(const std::string& path, ImageBuffer& image, HexReadInfo* info = nullptr,
                const FileBytesObserver* observer = nullptr, size_t chunkSize = TEXT_READ_CHUNK);

// The same over content already in memory.
int ReadHexData(const uint8_t* content, size_t size, ImageBuffer& image,
                HexReadInfo* info = nullptr);

}  // namespace tarvex
