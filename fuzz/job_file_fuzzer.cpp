// The job file's reader on any text: it refuses with a message or gives a job
// that writes out and reads back the same, with unknown members kept. The
// same text read as a job log: every range it yields, and every overlap the
// report marks, holds the value it names.
//
// Input: the file's bytes.

#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "job/job_file.h"
#include "job/serials.h"

namespace {

using namespace tarvex;

bool Holds(const SerialRange& range, int64_t value) {
    if (value < 0 || value > range.WidthMax() || range.Empty()) {
        return false;
    }
    const int64_t offset = value - range.first;
    if (range.step == 0) {
        return offset == 0;
    }
    if (offset % range.step != 0 || offset / range.step < 0) {
        return false;
    }
    return !range.count || offset / range.step < *range.count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::string error;
    const std::optional<JobFile> job = ParseJobFile(text, error);
    FUZZ_CHECK(job.has_value() == error.empty());
    if (job) {
        const std::string written = JobFileText(*job);
        FUZZ_CHECK(fuzz::IsValidUtf8(written));
        const std::optional<JobFile> back = ParseJobFile(written, error);
        FUZZ_CHECK(back.has_value());
        FUZZ_CHECK(back->imagePath == job->imagePath && back->imageSha256 == job->imageSha256 &&
                   back->imageSize == job->imageSize && back->binAddress == job->binAddress &&
                   back->series == job->series && back->options.Flags() == job->options.Flags() &&
                   back->CountLimit() == job->CountLimit() && back->nextSerial == job->nextSerial);
        FUZZ_CHECK((back->rolling.flags & ROLLING_ENABLED) ==
                   (job->rolling.flags & ROLLING_ENABLED));
        if ((job->rolling.flags & ROLLING_ENABLED) != 0) {
            FUZZ_CHECK(back->rolling == job->rolling);
        }
        FUZZ_CHECK(JobFileText(*back) == written);
    } else {
        FUZZ_CHECK(fuzz::IsValidUtf8(error) || !fuzz::IsValidUtf8(std::string(text)));
    }

    const IssuedRanges log = ParseIssuedRanges(text);
    for (const IssuedRange& issued : log.ranges) {
        const SerialRange& r = issued.range;
        FUZZ_CHECK(r.width >= 1 && r.width <= 4);
        const auto self = SharedSerial(r, r);
        if (self) {
            FUZZ_CHECK(Holds(r, *self));
        }
    }
    const SerialsReport report = ReportIssuedRanges(log.ranges);
    size_t grouped = 0;
    for (const SerialGroup& group : report.groups) {
        grouped += group.ranges.size();
        for (size_t i = 1; i < group.ranges.size(); ++i) {
            FUZZ_CHECK(group.ranges[i - 1] > group.ranges[i]);
        }
    }
    FUZZ_CHECK(grouped == log.ranges.size());
    for (const RangeOverlap& o : report.overlaps) {
        FUZZ_CHECK(o.newer > o.older && o.newer < log.ranges.size());
        FUZZ_CHECK(Holds(log.ranges[o.newer].range, o.value));
        FUZZ_CHECK(Holds(log.ranges[o.older].range, o.value));
    }
    return 0;
}
