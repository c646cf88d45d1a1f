#pragma once

// A job kept as a file (*.tarvexjob, UTF-8 JSON; docs/job-file.md): the image
// it was made for, pinned by SHA-256 and size, everything a download needs,
// and next_serial, where the next run's serial numbers start. Runs that use a
// job take their ranges through ReserveSerials, which moves next_serial on
// under a lock before any programmer is touched, so two runs never share one.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "image/image_file.h"
#include "job/job_record.h"
#include "job/jobs.h"
#include "job/serial_plan.h"

namespace tarvex {

// The format this build writes, and the newest it reads.
inline constexpr int JOB_FILE_FORMAT = 1;
inline constexpr const char* JOB_FILE_EXTENSION = ".tarvexjob";

struct JobFile {
    // As stored: relative to the job file's folder ('/' between parts) when
    // the image lies inside it, else absolute. JobImagePath resolves it.
    std::string imagePath;
    std::string imageSha256;  // lowercase hex
    uint64_t imageSize = 0;
    std::optional<uint32_t> binAddress;  // where a BIN image's bytes go
    std::optional<uint8_t> series;       // none: as the programmer has it
    // The options panel; countLimit/countText stand for the count limit.
    PanelOptions options;
    RollingCodeSettings rolling;  // flags bit 0: rolling code on
    int64_t nextSerial = 0;       // may lie past the last number the code holds
    // The job's id (a UUID): the serial ledger keeps the job's cursor under
    // it, so that copies of one job on one station share one. Empty in a
    // file written before jobs had one; it gets one at its next use.
    std::string id;
    // The serial ledger every copy of the job records its numbers in (a
    // server's location, without any password); empty: each station's own.
    std::string ledger;

    // The object as read, so that a rewrite keeps members this build does not
    // know. Empty for a job made here.
    std::string keptJson;

    std::optional<int32_t> CountLimit() const { return CountLimitOf(options); }
};

// A new job id: a random UUID (version 4), lowercase.
std::string NewJobId();

// The job as JSON text, with the members of keptJson this build does not know.
std::string JobFileText(const JobFile& job);

// Parses a job file's text; none with `error` saying what is wrong (a newer
// format is refused, never guessed at; so is a member named twice). Numbers
// of members this build does not know are kept as written.
std::optional<JobFile> ParseJobFile(std::string_view text, std::string& error);

// Reads and parses, and checks the image type rule (CheckJobImageType);
// messages name the file.
std::optional<JobFile> ReadJobFile(const std::string& path, std::string& error);

// Writes a new job file (temporary file, then rename). Refuses to replace an
// existing one: the new job's serial numbers would start over.
bool WriteNewJobFile(const std::string& path, const JobFile& job, std::string& error);

// The image's path as the job file at `jobPath` stores it, and back.
std::string StoredImagePath(const std::string& jobPath, const std::string& imagePath);
std::string JobImagePath(const std::string& jobPath, const JobFile& job);

// The reader the job's image gets, as a download chooses it: by the file's
// content, then by its name.
ImageType JobImageType(const std::string& jobPath, const JobFile& job);
// A BIN image needs bin_address; false with `error` saying so.
bool CheckJobImageType(const std::string& jobPath, const JobFile& job, std::string& error);

// Sets the job's image: path as stored, SHA-256 and size of the file now.
// A path that is not valid UTF-8 is refused: the file could not name it.
bool PinImage(const std::string& jobPath, const std::string& imagePath, JobFile& job,
              std::string& error);

// Whether an image file (its digest and size) is the one the job was saved
// with; false with "the image changed since the job was saved: ...".
bool ImageMatchesPin(const JobFile& job, const std::string& imagePath, const std::string& sha256,
                     uint64_t size, std::string& error);
// The same for the job's own image, read now.
bool CheckImagePin(const std::string& jobPath, const JobFile& job, std::string& error);

// How long a run waits for another run's lock on the job file.
inline constexpr std::chrono::milliseconds JOB_FILE_LOCK_WAIT{10000};

// Takes a new image for the job on purpose (empty: the job's own path, read
// again), under the job file's lock. A BIN image takes `binAddress`, else
// keeps the job's; it is refused for the others, which lose the job's.
bool RepinJobFile(const std::string& jobPath, const std::string& imagePath, std::string& error,
                  std::optional<uint32_t> binAddress = std::nullopt,
                  std::chrono::milliseconds wait = JOB_FILE_LOCK_WAIT);

struct SerialReservation {
    JobFile job;      // as read under the lock, next_serial where this run starts
    SerialPlan plan;  // programmer k writes plan.RangeFor(k); plan.RollingFor(k) for its record
    int64_t nextSerial = 0;  // what the job file holds now
};

// The rolling code a run of `job` writes from: a moving code starts at
// next_serial (when the record's int32 holds it), any other as the job has it.
RollingCodeSettings NextRunRolling(const JobFile& job);

// Looks at the job as read under the lock; false (with why) refuses the run
// before anything is reserved.
using JobFileCheck = std::function<bool(const JobFile& job, std::string& why)>;

// Locks the job file, plans `programmers` disjoint ranges from next_serial,
// moves next_serial past all of them and writes the file back (temporary
// file, then rename) before it lets go. The ranges are used up from then on,
// whether the download succeeds or not. A moving code needs a count limit
// here, or the next run could not start past this one.
// `check` runs under the lock on the file as it stands; false refuses the
// reservation with its reason. `stopped`, polled while the lock is awaited and
// asked once more before the file is written, ends the reservation with
// nothing reserved.
using StopRequested = std::function<bool()>;
std::optional<SerialReservation> ReserveSerials(const std::string& jobPath, int programmers,
                                                std::string& error,
                                                std::chrono::milliseconds wait = JOB_FILE_LOCK_WAIT,
                                                const JobFileCheck& check = {},
                                                const StopRequested& stopped = {});

// Gives back a reservation whose run stopped before any programmer was
// written: the job file's next_serial goes back to where the reservation
// started, unless another run has reserved since (its numbers then stay used
// up, as any reservation's do). True when the numbers are free again.
bool ReleaseSerials(const std::string& jobPath, const SerialReservation& reservation,
                    std::string& error, std::chrono::milliseconds wait = JOB_FILE_LOCK_WAIT);

}  // namespace tarvex
