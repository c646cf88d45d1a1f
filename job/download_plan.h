#pragma once

// A download planned once for every programmer it goes to: the checks made
// before any exchange (an image with no data, one too large, the serial plan
// and the rolling code's slot in the image), the inputs the programmers share
// and each programmer's own serial numbers; and the job-log line of each.

#include <cstdint>
#include <optional>
#include <string>

#include "job/job_log.h"
#include "job/jobs.h"
#include "job/serial_plan.h"

namespace tarvex {

// The loaded file a download sends.
struct PlanImage {
    const uint8_t* data = nullptr;
    uint32_t length = 0;  // unpadded
    uint32_t loadAddress = 0;
    std::string path;    // as given: the log names it so
    std::string sha256;  // of the file's bytes as loaded; empty when unknown
};

struct DownloadOptions {
    PanelOptions panel;
    RollingCodeSettings rolling;
    std::optional<uint8_t> series;  // none: as each programmer has it
    std::string jobFile;            // the job file the run comes from, if any
    // The serial numbers already reserved (a job file's); none: planned from
    // `rolling` and the panel's count limit.
    std::optional<SerialPlan> reserved;
};

struct DownloadPlan {
    DownloadInputs inputs;  // the image padded, once for every programmer
    SerialPlan serials;
    std::optional<uint8_t> series;
    std::string jobFile;
    // What the log says of the file: path, digest, address, length, CRC, time.
    JobLogEntry fileEntry;

    int Programmers() const { return serials.programmers; }
    // Programmer k's record settings: its range's first value.
    RollingCodeSettings RollingFor(int k) const { return serials.RollingFor(k); }
    // Programmer k's range; none when the rolling code is off.
    std::optional<SerialRange> RangeFor(int k) const { return LoggedSerials(serials, k); }
};

enum class PlanRefusal { None, Empty, TooLarge, Serials };

struct DownloadPlanResult {
    PlanRefusal refusal = PlanRefusal::None;
    std::string message;                                // one line, for the user as it stands
    Message text;                                       // the same, as a value
    SerialRefusal serialRefusal = SerialRefusal::None;  // which, for Serials
    std::optional<DownloadPlan> plan;

    bool Ok() const { return refusal == PlanRefusal::None; }
};

// Checks everything that can be checked before an exchange and builds the
// plan for `programmers` programmers (k = 0 .. programmers-1).
DownloadPlanResult PlanDownload(const PlanImage& file, const DownloadOptions& options,
                                int programmers);

// The job-log line of programmer `k` of `plan` at `device`: the file, the
// options, its serial range, what the connect-time read got, the series it
// was written with (none when the download never started) and the outcome.
JobLogEntry LogEntryFor(const DownloadPlan& plan, int k, const std::string& device,
                        const ConnectReadResult& read, std::optional<uint8_t> series,
                        const JobOutcome& outcome);

// The version words as far as a connect-time read got them. A programmer of
// the older kind writes no serial numbers, so its entry carries no range.
void FillReadLogEntry(JobLogEntry& entry, const ConnectReadResult& read);

}  // namespace tarvex
