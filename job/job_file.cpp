#include "job/job_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "image/image_file.h"
#include "job/exact_json.h"
#include "job/job_file_update.h"
#include "job/sha256.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "platform/text_forms.h"

namespace tarvex {

namespace {

namespace fs = std::filesystem;
using Json = ExactJson;

// A job file is a few hundred bytes; anything this large is another file.
constexpr uint64_t MAX_JOB_FILE_SIZE = 1 << 20;

// Checks existence, kind and size before reading, so that a folder or a huge file gets a message
// of its own and is not loaded into memory.
bool ReadWholeFile(const std::string& path, std::string& text, std::string& error) {
    const fs::path file = PathFromUtf8(path);
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (!fs::exists(status)) {
        error = path + ": no such job file";
        return false;
    }
    if (!fs::is_regular_file(status)) {
        error = path + " is not a job file (not a regular file)";
        return false;
    }
    // If the size cannot be found, the limit is passed over and the read below decides.
    const uint64_t size = fs::file_size(file, ec);
    if (!ec && size > MAX_JOB_FILE_SIZE) {
        error =
            path + " is not a job file (" + std::to_string(size) + " bytes; a job file is small)";
        return false;
    }
    if (!ReadFileContents(path, text)) {
        error = "cannot read the job file " + path;
        return false;
    }
    return true;
}

// Holds the job file's lock, waiting up to `wait` for another run to let go
// or until a stop is requested.
bool LockJobFile(const std::string& path, FileLock& lock, std::chrono::milliseconds wait,
                 const StopRequested& stopped, std::string& error) {
    std::string failure;
    // Read-only: a lock never creates a job file that is not there.
    switch (lock.AcquireWithin(path, true, wait, &failure, stopped)) {
        case FileLock::Result::Locked:
            return true;
        case FileLock::Result::Failed:
            error = failure.empty() ? "cannot lock the job file " + path : failure;
            return false;
        case FileLock::Result::Busy:
            break;
    }
    if (stopped && stopped()) {
        error = "stopped while waiting for the job file " + path;
        return false;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", double(wait.count()) / 1000.0);
    error =
        "the job file " + path + " is in use by another run (still locked after " + seconds + " s)";
    return false;
}

bool IsUtf8(const std::string& text) {
    try {
        (void)Json(text).dump();
        return true;
    } catch (const Json::type_error&) {
        return false;
    }
}

bool WriteJobFileText(const std::string& path, const JobFile& job, std::string& error) {
    const std::string text = JobFileText(job);
    // Checked as every command reads it: a file written is a file read.
    std::string why;
    const std::optional<JobFile> back = ParseJobFile(text, why);
    if (!back || !CheckJobImageType(path, *back, why)) {
        error = path + ": not written, it would not read back: " + why;
        return false;
    }
    std::string failure;
    if (!ReplaceFileContents(path, {FilePart{text.data(), text.size()}}, &failure)) {
        error = failure;
        return false;
    }
    return true;
}

}  // namespace

bool UpdateJobFile(const std::string& path, std::chrono::milliseconds wait, std::string& error,
                   const JobFileChanger& change, const StopRequested& stopped) {
    FileLock lock;
    if (!LockJobFile(path, lock, wait, stopped, error)) {
        return false;
    }
    std::optional<JobFile> job = ReadJobFile(path, error);
    if (!job) {
        return false;
    }
    std::optional<JobFileChange> decided = change(*job, error);
    if (!decided) {
        return false;
    }
    return *decided == JobFileChange::None || WriteJobFileText(path, *job, error);
}

std::string JobFileText(const JobFile& job) {
    Json out = Json::object();
    if (!job.keptJson.empty()) {
        std::optional<Json> kept = ParseKeeping(job.keptJson).document;
        if (kept && kept->is_object()) {
            out = std::move(*kept);
        }
    }
    // Members nested in objects keep their unknown members too.
    auto object = [&out](const char* key) -> Json& {
        Json& member = out[key];
        if (!member.is_object()) {
            member = Json::object();
        }
        return member;
    };
    out["format"] = JOB_FILE_FORMAT;
    if (!job.id.empty()) {
        out["id"] = job.id;
    }
    if (!job.ledger.empty()) {
        out["ledger"] = job.ledger;
    }
    Json& image = object("image");
    image["path"] = job.imagePath;
    image["sha256"] = job.imageSha256;
    image["size"] = job.imageSize;
    out["bin_address"] = job.binAddress ? Json(Hex32Upper(*job.binAddress)) : Json(nullptr);
    out["series"] =
        job.series && *job.series < SERIES_COUNT ? Json(SERIES_NAMES[*job.series]) : Json(nullptr);
    Json& options = object("options");
    options["read_protect"] = job.options.readProtect;
    options["verify"] = job.options.verify;
    options["restart"] = job.options.restart;
    options["full_erase"] = job.options.fullErase;
    options["lock_chip"] = job.options.lockChip;
    const std::optional<int32_t> count = job.CountLimit();
    out["count_limit"] = count ? Json(*count) : Json(nullptr);
    Json& rolling = object("rolling");
    rolling["enabled"] = (job.rolling.flags & ROLLING_ENABLED) != 0;
    rolling["address"] = Hex32Upper(job.rolling.address);
    rolling["initial"] = job.rolling.initialValue;
    rolling["step"] = job.rolling.step;
    rolling["width"] = (job.rolling.format & 3) + 1;
    rolling["order"] = (job.rolling.format & 4) != 0 ? "be" : "le";
    out["next_serial"] = job.nextSerial;
    // Text that is not UTF-8 is refused before it gets here (PinImage); the
    // dump still never stops at it.
    return DumpKeeping(out, 2) + "\n";
}

ImageType JobImageType(const std::string& jobPath, const JobFile& job) {
    const std::string image = JobImagePath(jobPath, job);
    return ImageTypeOfFile(image, ExtensionOfName(FileNameOfPath(image)));
}

std::optional<JobFile> ReadJobFile(const std::string& path, std::string& error) {
    std::string text;
    if (!ReadWholeFile(path, text, error)) {
        return std::nullopt;
    }
    std::optional<JobFile> job = ParseJobFile(text, error);
    if (job && !CheckJobImageType(path, *job, error)) {
        job.reset();
    }
    if (!job) {
        error = path + ": " + error;
    }
    return job;
}

bool WriteNewJobFile(const std::string& path, const JobFile& job, std::string& error) {
    std::error_code ec;
    if (fs::exists(PathFromUtf8(path), ec)) {
        error = path +
                " exists already; a new job in its place would hand out its serial "
                "numbers again (remove it first to start over)";
        return false;
    }
    if (job.id.empty()) {
        JobFile identified = job;
        identified.id = NewJobId();
        return WriteJobFileText(path, identified, error);
    }
    return WriteJobFileText(path, job, error);
}

std::string StoredImagePath(const std::string& jobPath, const std::string& imagePath) {
    std::error_code ec;
    // Both paths are made absolute and normalized first, because lexically_relative compares them
    // part by part without looking at the disk.
    const fs::path job = fs::absolute(PathFromUtf8(jobPath), ec).lexically_normal();
    const fs::path image = fs::absolute(PathFromUtf8(imagePath), ec).lexically_normal();
    const fs::path relative = image.lexically_relative(job.parent_path());
    // For a job in /work, the image /work/img/fw.hex is stored as "img/fw.hex". The image
    // /other/fw.hex would give "../other/fw.hex", which starts with ".." and so is stored as an
    // absolute path. The relative path is empty when there is none, as between two Windows drives.
    if (!relative.empty() && *relative.begin() != "..") {
        const std::u8string text = relative.generic_u8string();
        return std::string(text.begin(), text.end());
    }
    return Utf8FromPath(image);
}

// A relative path is resolved against the job file's folder, not the current directory, so the
// folder can be moved as a whole. With the job /work/a.tarvexjob, "img/fw.hex" becomes
// /work/img/fw.hex.
std::string JobImagePath(const std::string& jobPath, const JobFile& job) {
    const fs::path image = PathFromUtf8(job.imagePath);
    if (image.is_absolute()) {
        return job.imagePath;
    }
    return Utf8FromPath((PathFromUtf8(jobPath).parent_path() / image).lexically_normal());
}

bool CheckJobImageType(const std::string& jobPath, const JobFile& job, std::string& error) {
    if (!job.binAddress && JobImageType(jobPath, job) == ImageType::Bin) {
        error = DoubleQuoted("bin_address") + " is needed for a BIN image";
        return false;
    }
    return true;
}

bool PinImage(const std::string& jobPath, const std::string& imagePath, JobFile& job,
              std::string& error) {
    // Stored with U+FFFD in its place, the name would point nowhere.
    const std::string stored = StoredImagePath(jobPath, imagePath);
    if (!IsUtf8(stored)) {
        error = "the image's name is not valid UTF-8, which a job file cannot hold: " +
                Json(imagePath).dump(-1, ' ', false, Json::error_handler_t::replace) +
                " (rename the file or its folder)";
        return false;
    }
    std::error_code ec;
    const uint64_t size = fs::file_size(PathFromUtf8(imagePath), ec);
    const std::string sha = ec ? std::string() : Sha256OfFile(imagePath);
    if (sha.empty()) {
        error = "cannot read the image " + imagePath;
        return false;
    }
    job.imagePath = stored;
    job.imageSha256 = sha;
    job.imageSize = size;
    return true;
}

// The digests are compared as text, so sha256 must be lowercase like the stored one. The message
// shows the first 16 digits of each digest to stay readable.
bool ImageMatchesPin(const JobFile& job, const std::string& imagePath, const std::string& sha256,
                     uint64_t size, std::string& error) {
    if (sha256 == job.imageSha256 && size == job.imageSize) {
        return true;
    }
    error = "the image changed since the job was saved: " + imagePath + " has " +
            std::to_string(size) + " bytes, SHA-256 " + sha256.substr(0, 16) +
            "…; the job was saved with " + std::to_string(job.imageSize) + " bytes, SHA-256 " +
            job.imageSha256.substr(0, 16) + "…";
    return false;
}

// Reads the job passed in and the image on disk; it takes no lock and changes neither.
bool CheckImagePin(const std::string& jobPath, const JobFile& job, std::string& error) {
    const std::string image = JobImagePath(jobPath, job);
    std::error_code ec;
    const uint64_t size = fs::file_size(PathFromUtf8(image), ec);
    const std::string sha = ec ? std::string() : Sha256OfFile(image);
    if (sha.empty()) {
        error = "cannot read the job's image " + image;
        return false;
    }
    return ImageMatchesPin(job, image, sha, size, error);
}

bool RepinJobFile(const std::string& jobPath, const std::string& imagePath, std::string& error,
                  std::optional<uint32_t> binAddress, std::chrono::milliseconds wait) {
    return UpdateJobFile(
        jobPath, wait, error, [&](JobFile& job, std::string& why) -> std::optional<JobFileChange> {
            const std::string image = imagePath.empty() ? JobImagePath(jobPath, job) : imagePath;
            if (!PinImage(jobPath, image, job, why)) {
                return std::nullopt;
            }
            // The image decides its reader as a download will: a BIN needs
            // the place of its bytes, the others carry their own.
            const ImageType type = JobImageType(jobPath, job);
            if (type == ImageType::Bin) {
                if (binAddress) {
                    job.binAddress = binAddress;
                } else if (!job.binAddress) {
                    why = jobPath + ": " + image +
                          " is a BIN image; give the address of its bytes (--address)";
                    return std::nullopt;
                }
            } else if (binAddress) {
                why = std::string("--address: only for a BIN image; a ") + ImageTypeName(type) +
                      " image carries its own addresses";
                return std::nullopt;
            } else {
                job.binAddress.reset();
            }
            return JobFileChange::Write;
        });
}

}  // namespace tarvex
