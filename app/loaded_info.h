#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "image/image_buffer.h"
#include "image/image_file.h"
#include "job/jobs.h"
#include "job/serial_plan.h"

namespace tarvex {

// What a loaded image is, as the download will take it: its bytes at
// [first, last] and the CRC the job log records for them (crc32_words over
// the image padded with 0xFF to whole words).
struct LoadedImageFacts {
    ImageType type = ImageType::Unsupported;
    uint32_t first = 0;
    uint32_t last = 0;
    uint32_t length = 0;
    uint32_t crc = 0;
};

// Facts of a non-empty image.
LoadedImageFacts DescribeImage(const ImageBuffer& image, ImageType type);

// "HEX 0x08000000–0x080003EB · 1004 字节 · CRC-32 0x1A2B3C4D", in the
// window's language.
QString LoadedImageText(const LoadedImageFacts& facts);

// The numbers the next download of an open job file writes on one
// programmer: "下一序列号 1 … 1000", or that the job writes none.
QString NextSerialsText(const RollingCodeSettings& rolling, std::optional<int32_t> countLimit);

}  // namespace tarvex
