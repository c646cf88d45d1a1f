#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/hex_reader.h"
#include "image/image_buffer.h"

namespace tarvex {

// Reads a Motorola S-record file into `image` by the rules of the Intel HEX
// reader: the first data record's address is the load address, gaps read
// 0xFF, the image reaches to the furthest record and must end below the 1 MB
// capacity. An end record (S7, S8 or S9) ends the read; without one the
// file's end does, once a data record has come. Data records that share a
// byte are refused. S0 is checked and ignored; S5/S6 must count the data
// records before them. Returns one of
// HexResult; `info`, when given, says why a read failed and at which line.
// `observer`, when given, sees every byte of the file, in order.
int ReadSrecFile(const std::string& path, ImageBuffer& image, ImageReadInfo* info = nullptr,
                 const FileBytesObserver* observer = nullptr, size_t chunkSize = TEXT_READ_CHUNK);

// The same over content already in memory.
int ReadSrecData(const uint8_t* content, size_t size, ImageBuffer& image,
                 ImageReadInfo* info = nullptr);

}  // namespace tarvex
