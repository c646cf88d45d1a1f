#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "job/job_record.h"
#include "job/job_sink.h"
#include "job/messages.h"
#include "link/link.h"

namespace tarvex {

// Failure points count along a job: per exchange the failed write first, then
// the failed read, then a refused status. `first` is the exchange's write point.
int FailurePoint(int first, ExchangeResult result);

// Where each exchange's points start: the number its failed write reports.
// The numbers are what users quote from the boxes, so they never move.
namespace point {
// The connect-time read. Every storage read shares 01/02.
inline constexpr int VERSION = 1;
inline constexpr int FIRMWARE_VERSION = 3;
inline constexpr int STORAGE_READ = 1;
// The download.
inline constexpr int ERASE_JOB_AREA = 1;
inline constexpr int ERASE_IMAGE_AREA = 4;
inline constexpr int WRITE_RECORD = 7;
inline constexpr int WRITE_NAME = 10;
inline constexpr int WRITE_IMAGE = 13;
inline constexpr int IMAGE_CRC = 16;  // 16 write, 17 read; no status
inline constexpr int READ_BACK_RECORD = 18;
inline constexpr int READ_BACK_NAME = 20;
// The firmware update.
inline constexpr int FIRMWARE_ERASE = 1;
inline constexpr int FIRMWARE_WRITE = 4;
inline constexpr int FIRMWARE_CRC = 7;  // 7 write, 8 read, 9 mismatch
}  // namespace point

// How a job ended.
enum class OutcomeKind {
    Done,
    Failed,      // at a step: `failure` says which
    CrcDiffers,  // everything written, but the programmer's CRC is another
    Cancelled,   // stopped by the user once something was written
    NotStarted,  // stopped by the user before the first exchange that writes
    Refused,     // before any exchange: the input, the series, the serials
    Declined,    // the user answered No to the job's question
};

// The exchanges of the jobs, in their order.
enum class JobStep : uint8_t {
    // The connect-time read.
    VersionRead,
    FirmwareVersionRead,
    StorageRead,  // the job record and its name
    // The download.
    JobErase,
    ImageErase,
    RecordWrite,
    NameWrite,
    ImageWrite,
    Crc,
    RecordReadBack,
    NameReadBack,
    // The firmware update.
    FirmwareCheck,  // the CRC asked before an update of the same version
    FirmwareErase,
    FirmwareWrite,
    FirmwareCrc,
};

// Which part of an exchange failed: its report out, the answer in, or the
// status the answer gave.
enum class Phase : uint8_t { Write, Read, Status };

struct JobFailure {
    JobStep step = JobStep::VersionRead;
    Phase phase = Phase::Write;
    int point = 0;  // the numbered 错误码; 0 for a CRC that differs, which has none
    bool operator==(const JobFailure&) const = default;
};

// The failure of an exchange of `step` whose points start at `first`.
JobFailure FailureAt(JobStep step, int first, ExchangeResult result);

// What the programmer's job storage holds when a job has ended.
enum class JobHolds {
    OldJob,         // what it held before: nothing was changed
    NewJob,         // the new job, its image verified
    NoCompleteJob,  // the old job erased, no record of a new one written
    NoJob,          // the job area erased again after the new record: no job at all
    Incomplete,     // a record that may look whole over an image that is not
    Unknown,        // the job area's erase was not confirmed
};
// Whether the programmer is left without a complete job.
bool HoldsNoCompleteJob(JobHolds holds);

// How a job ended, as a value; `message` is `text` in Chinese, as the log
// and the command line say it.
struct JobOutcome {
    bool ok = false;  // kind == Done
    std::string message;
    OutcomeKind kind = OutcomeKind::Failed;
    std::optional<JobFailure> failure;
    JobHolds holds = JobHolds::OldJob;
    Message text;

    static JobOutcome Of(OutcomeKind kind, Message text, JobHolds holds = JobHolds::OldJob,
                         std::optional<JobFailure> failure = std::nullopt);
    // A front end's own words (a device that did not open, the ledger's refusal).
    static JobOutcome Free(OutcomeKind kind, std::string text) {
        return Of(kind, Message::Free(std::move(text)));
    }
};

// The failure's numbered message: its job's prefix and its point.
MessageId FailurePrefix(JobStep step);
// What a download says for each ending: the failure or the cancel, then
// what the programmer holds.
JobOutcome DownloadOutcome(OutcomeKind kind, JobHolds holds,
                           std::optional<JobFailure> failure = std::nullopt);
// A failure of the connect-time read (or of another job's read): it changes nothing.
JobOutcome ReadFailure(JobFailure failure);

// Reads the version words, the stored record (or the second one when the first
// lacks its mark) and the job name, and presents them.
struct ConnectReadResult {
    JobOutcome outcome;
    bool versionRead = false;
    uint32_t version = 0;
    bool firmwareVersionRead = false;
    uint32_t firmwareVersion = 0;
    bool jobRead = false;
    std::string name;
    RecordAsRead record{};
    bool cancelled = false;  // stopped between two exchanges; no message shown
};
ConnectReadResult ConnectReadThread(ProgrammerLink& link, JobSink& sink);
// The same, ended after the exchange in flight once `cancel` is set.
ConnectReadResult ConnectReadThread(ProgrammerLink& link, JobSink& sink,
                                    const std::atomic<bool>* cancel);

// The job options panel as the download reads it.
struct PanelOptions {
    bool readProtect = false;
    bool verify = true;
    bool restart = false;
    bool fullErase = false;
    bool countLimit = false;
    bool lockChip = false;
    std::string countText = "0";

    uint8_t Flags() const;
};

// Everything a download reads, copied when it starts.
struct DownloadInputs {
    // The image bytes. Given already padded to whole words (SetImage), they
    // are the download's only copy; otherwise the job pads a copy of its own.
    std::vector<uint8_t> image;
    uint32_t loadAddress = 0;
    std::string fileName;  // the job name
    RollingCodeSettings rolling;
    PanelOptions panel;
    uint8_t series = 0;    // the series combo's selection (0xFF: none)
    uint32_t version = 0;  // for the view's "选项" row
    std::function<JobTime()> clock = LocalJobTime;

    // Copies `length` bytes, padded with 0xFF to a multiple of 4, in one allocation.
    void SetImage(const uint8_t* data, uint32_t length);

    // Set from another thread to stop the job after the exchange in flight.
    const std::atomic<bool>* cancel = nullptr;
};

// The image length rounded up to a multiple of 4.
uint32_t PaddedLength(uint32_t length);

struct DownloadResult {
    JobOutcome outcome;
    bool jobShown = false;
    std::string name;
    RecordAsRead record{};

    bool Cancelled() const { return outcome.kind == OutcomeKind::Cancelled; }
    // Whether the programmer holds a complete job afterwards: false from the
    // image erase on (the old job is gone) until the new image is verified,
    // true from then on; unknown when the job stopped before (nothing sent, or
    // the job area's erase unconfirmed).
    std::optional<bool> JobComplete() const;
    // Set when the job stopped after the new record may have been stored:
    // whether erasing the job area again succeeded (the programmer holds no
    // job) or not (it may show a record over an image that is not whole).
    std::optional<bool> JobAreaCleared() const;
};
DownloadResult DownloadJob(ProgrammerLink& link, const DownloadInputs& inputs, JobSink& sink);
// The same with the series `series` in place of inputs.series, so that
// several programmers can share one DownloadInputs (and one image copy).
DownloadResult DownloadJob(ProgrammerLink& link, const DownloadInputs& inputs, uint8_t series,
                           JobSink& sink);
// The same with one programmer's own rolling code and cancel flag in place of
// the inputs' ones: programmers of one run get disjoint serial numbers.
DownloadResult DownloadJob(ProgrammerLink& link, const DownloadInputs& inputs, uint8_t series,
                           const RollingCodeSettings& rolling, const std::atomic<bool>* cancel,
                           JobSink& sink);

}  // namespace tarvex
