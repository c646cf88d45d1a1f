#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/hex_reader.h"
#include "image/image_buffer.h"

namespace tarvex {

// One loadable segment as it went into the image.
struct ImageSegment {
    uint32_t address = 0;  // its load (physical) address
    uint32_t length = 0;   // its bytes in the file; what lies beyond them in memory is not image
    bool operator==(const ImageSegment&) const = default;
};

// Reads a 32-bit little-endian ARM executable (ELF) into `image`: the bytes
// of every PT_LOAD segment that has any in the file, at its physical address
// (where a loader puts it in flash; the initial values of .data live there,
// not at their RAM address). The lowest such address is the load address,
// gaps between segments read 0xFF, and the image must fit the 1 MB capacity.
// Returns one of HexResult; `info`, when given, says why a read failed;
// `segments`, when given, receives the segments in address order.
// Every header and segment is checked against the file's size before it is
// read, and nothing is written to the image before all of them passed.
// `observer`, when given, sees every byte of the file: the file is then read
// whole, once, and the image taken from that copy, so that a digest of it
// describes exactly the bytes loaded.
int ReadElfFile(const std::string& path, ImageBuffer& image, ImageReadInfo* info = nullptr,
                std::vector<ImageSegment>* segments = nullptr,
                const FileBytesObserver* observer = nullptr);

// The same over content already in memory.
int ReadElfData(const uint8_t* content, size_t size, ImageBuffer& image,
                ImageReadInfo* info = nullptr, std::vector<ImageSegment>* segments = nullptr);

// The file's first bytes are the ELF identification.
bool HasElfMagic(const uint8_t* head, size_t size);

}  // namespace tarvex
