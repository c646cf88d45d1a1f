#pragma once

#include "firmware/firmware_update.h"
#include "image/hex_reader.h"
#include "image/image_file.h"
#include "job/job_sink.h"
#include "job/job_texts.h"
#include "job/jobs.h"

// Every text of the core that can reach a user of the window, in one list, so
// that the window can translate each of them and a test can find one it
// cannot. A text added to the core belongs here too.
namespace tarvex {

// Whole texts: captions, messages and the parts that the composite texts
// below are made of.
inline constexpr const char* CORE_TEXTS[] = {
    CAPTION_INFO,
    CAPTION_QUESTION,
    MSG_LOAD_FAILED,
    MSG_UNSUPPORTED_TYPE,
    MSG_ADDRESS_RANGE,
    MSG_DOWNLOAD_DONE,
    MSG_CRC_MISMATCH,
    MSG_IMAGE_TOO_LARGE,
    MSG_IMAGE_EMPTY,
    MSG_DOWNLOAD_CANCELLED,
    MSG_FIRMWARE_DONE,
    MSG_FIRMWARE_CURRENT,
    MSG_FIRMWARE_MISSING,
    MSG_FIRMWARE_INCOMPLETE,
    MSG_VERSION_READ_FAILED,
    MSG_UPLOAD_FAILED,
    MSG_DOWNLOAD_FAILED,
    MSG_FIRMWARE_UPDATE_FAILED,
    VIEW_LABEL_NAME,
    VIEW_LABEL_SERIES,
    VIEW_LABEL_OPTIONS,
    VIEW_LABEL_LIMIT,
    VIEW_LABEL_PROGRAMMED,
    VIEW_LABEL_ADDRESS,
    VIEW_LABEL_LENGTH,
    VIEW_LABEL_TIME,
    VIEW_LABEL_ROLLING,
    VIEW_FLAG_READ_PROTECT,
    VIEW_FLAG_VERIFY,
    VIEW_FLAG_RESTART,
    VIEW_FLAG_FULL_ERASE,
    VIEW_FLAG_SECTOR_ERASE,
    VIEW_FLAG_COUNT_LIMIT,
    VIEW_FLAG_LOCK_CHIP,
    MSG_NO_COMPLETE_JOB,
    MSG_DOWNLOAD_NOT_STARTED,
    MSG_FIRMWARE_CANCELLED,
    MSG_FIRMWARE_NOT_STARTED,
    MSG_CANCELLED,
    MSG_JOB_AREA_CLEARED,
    MSG_JOB_NOT_WHOLE,
    MSG_SERIES_NEEDED,
    VIEW_LABEL_JOB,
    VIEW_NO_JOB,
};

// printf formats whose filled-in texts the core shows; a %s takes one of the
// whole texts above, the other conversions numbers.
inline constexpr const char* CORE_FORMATS[] = {
    FAILURE_FORMAT,          VIEW_ROLLING_FORMAT,  NO_COMPLETE_JOB_FORMAT,
    JOB_AREA_CLEARED_FORMAT, JOB_NOT_WHOLE_FORMAT,
};

// Why a file did not load (LoadFailureText gives the command line's words).
inline constexpr LoadFailure CORE_LOAD_FAILURES[] = {
    LoadFailure::Missing,          LoadFailure::PermissionDenied,
    LoadFailure::NotRegular,       LoadFailure::TooLarge,
    LoadFailure::ReadError,        LoadFailure::HexFormat,
    LoadFailure::HexChecksum,      LoadFailure::BelowLoadAddress,
    LoadFailure::OverCapacity,     LoadFailure::SrecFormat,
    LoadFailure::SrecChecksum,     LoadFailure::SrecCount,
    LoadFailure::ElfNotElf,        LoadFailure::Elf64,
    LoadFailure::ElfBigEndian,     LoadFailure::ElfHeader,
    LoadFailure::ElfNotExecutable, LoadFailure::ElfNotArm,
    LoadFailure::ElfOutsideFile,   LoadFailure::ElfNoLoadable,
    LoadFailure::ElfOverlap,       LoadFailure::PastAddressSpace,
    LoadFailure::SrecOverlap,
};

}  // namespace tarvex
