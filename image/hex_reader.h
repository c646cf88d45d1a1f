#pragma once

#include <cstddef>
#include <cstdint>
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

// Position of GetNextLine within one file's content; each read has its own.
struct LineCursor {
    size_t cursor = 0;
    size_t lineEnd = 0;
};

// Delivers the next line (without its line feed, cut at a zero byte) and
// advances the cursor; false once the content is used up.
bool GetNextLine(const uint8_t* content, size_t size, LineCursor& cursor, std::string& line);

// Reads an Intel HEX file into `image`; returns one of HexResult.
int ReadHexFile(std::string path, ImageBuffer& image);

// The same over content already in memory.
int ReadHexData(const uint8_t* content, size_t size, ImageBuffer& image);

}  // namespace tarvex
