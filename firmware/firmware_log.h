#pragma once

#include "firmware/firmware_update.h"
#include "job/job_log.h"

namespace tarvex {

// The job log's line for a firmware update of the programmer at `device`
// with `image`, from the update's result and the connect-time read before it.
JobLogEntry FirmwareLogEntry(const std::string& device, const FirmwareImage& image,
                             const ConnectReadResult& read, bool ok, const std::string& message);

}  // namespace tarvex
