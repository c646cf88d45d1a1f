#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "job/jobs.h"

namespace tarvex {

// The series a download stores on a programmer whose connect-time read gave
// `read`. A programmer of the older kind is fixed to the series its version
// names. Otherwise the one `requested` (chosen by the user), else the one the
// stored job names (a record with its mark and a series index in range);
// without either the download is refused before it writes anything, rather
// than storing a series nobody chose.
// `strict`: a requested series that a fixed programmer cannot take is an error
// instead of giving way to the fixed one.
enum class SeriesRefusal { None, NoneNamed, Fixed };
struct SeriesDecision {
    std::optional<uint8_t> series;  // none: refused
    SeriesRefusal refusal = SeriesRefusal::None;
    Message text;  // why refused
};
SeriesDecision SeriesForDownload(const ConnectReadResult& read, std::optional<uint8_t> requested,
                                 bool strict);

// The series a stored job names: none without its mark or with an index out of range.
std::optional<uint8_t> StoredSeries(const RecordAsRead& record);

// What one programmer of a download run came to: its connect-time read, the
// series it takes, and the download if it began.
struct PrepareResult {
    ConnectReadResult read;
    bool downloadRan = false;
    DownloadResult download;
    uint8_t series = 0;
    SeriesRefusal seriesRefusal = SeriesRefusal::None;  // why the download did not run
    JobOutcome outcome;                                 // the final one
};

// Whether the programmer holds exactly an image: stored job, load address,
// length, then the programmer's CRC over the stored length. Writes nothing.
enum class VerifyVerdict { Match, NoJob, OtherAddress, OtherLength, OtherContent, Failed };

struct VerifyResult {
    ConnectReadResult read;
    VerifyVerdict verdict = VerifyVerdict::Failed;
    std::string message;
    uint32_t storedAddress = 0;
    uint32_t storedLength = 0;
    std::optional<uint32_t> storedCrc;  // what the programmer answered
    uint32_t fileCrc = 0;
};
// `image` holds the file's bytes, `length` of them, unpadded.
VerifyResult VerifyJob(ProgrammerLink& link, const uint8_t* image, uint32_t length,
                       uint32_t loadAddress, JobSink& sink);

}  // namespace tarvex
