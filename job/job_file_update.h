#pragma once

// Inside the job-file code: a change to a job file made under its lock.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "job/job_file.h"

namespace tarvex {

enum class JobFileChange { None, Write };
// Decides on the job as read under the lock; none (with why) refuses.
using JobFileChanger = std::function<std::optional<JobFileChange>(JobFile& job, std::string& why)>;

// Reads the job under its lock, lets `change` decide, writes it back if asked
// (checked to read back first). `stopped` ends the wait for the lock.
bool UpdateJobFile(const std::string& path, std::chrono::milliseconds wait, std::string& error,
                   const JobFileChanger& change, const StopRequested& stopped = {});

}  // namespace tarvex
