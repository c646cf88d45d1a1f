#include "job/download_plan.h"

#include "image/image_buffer.h"
#include "image/image_file.h"
#include "job/production.h"

namespace tarvex {

DownloadPlanResult PlanDownload(const PlanImage& file, const DownloadOptions& options,
                                int programmers) {
    DownloadPlanResult result;
    const auto refuse = [&result](PlanRefusal refusal, Message text) {
        result.refusal = refusal;
        result.message = Render(text);
        result.text = std::move(text);
        return result;
    };
    // An empty job would only wipe the one the programmer holds.
    if (file.length == 0) {
        return refuse(PlanRefusal::Empty, Message::Of(MessageId::ImageEmpty));
    }
    if (uint64_t(PaddedLength(file.length)) > STORE_IMAGE_MAX || file.length > STORE_IMAGE_MAX) {
        return refuse(PlanRefusal::TooLarge, Message::Of(MessageId::ImageTooLarge));
    }
    SerialPlan serials;
    if (options.reserved) {
        serials = *options.reserved;
    } else {
        const SerialPlanResult planned =
            PlanSerials(options.rolling, CountLimitOf(options.panel), programmers);
        if (!planned.Ok()) {
            result.serialRefusal = planned.refusal;
            return refuse(PlanRefusal::Serials, Message::Free(planned.message));
        }
        serials = planned.plan;
    }
    const SlotCheck slot =
        CheckRollingSlot(serials.rolling, file.data, file.length, file.loadAddress);
    if (!slot.Ok()) {
        result.serialRefusal = slot.refusal;
        return refuse(PlanRefusal::Serials, Message::Free(slot.message));
    }

    DownloadPlan plan;
    plan.inputs.SetImage(file.data, file.length);
    plan.inputs.loadAddress = file.loadAddress;
    plan.inputs.fileName = FileNameOfPath(file.path);
    plan.inputs.rolling = serials.rolling;
    plan.inputs.panel = options.panel;
    plan.serials = serials;
    plan.series = options.series;
    plan.jobFile = options.jobFile;

    JobLogEntry& entry = plan.fileEntry;
    entry.kind = "download";
    entry.time = JobLogTimeNow();
    entry.file = file.path;
    entry.sha256 = file.sha256;
    entry.loadAddress = file.loadAddress;
    const uint32_t padded = uint32_t(plan.inputs.image.size());
    entry.length = padded;
    entry.crc = crc32_words(plan.inputs.image.data(), padded / 4);
    entry.series = options.series;
    entry.options = options.panel;
    entry.rolling = options.rolling;
    entry.jobFile = options.jobFile;
    result.plan = std::move(plan);
    return result;
}

void FillReadLogEntry(JobLogEntry& entry, const ConnectReadResult& read) {
    if (read.versionRead) {
        entry.version = read.version;
    }
    if (read.firmwareVersionRead && IsExtendedVersion(read.version)) {
        entry.firmwareVersion = read.firmwareVersion;
    }
    // The older kind ignores the record's rolling code: no chip gets a number.
    if (read.versionRead && !IsExtendedVersion(read.version)) {
        entry.serials.reset();
    }
}

JobLogEntry LogEntryFor(const DownloadPlan& plan, int k, const std::string& device,
                        const ConnectReadResult& read, std::optional<uint8_t> series,
                        const JobOutcome& outcome) {
    JobLogEntry entry = plan.fileEntry;
    entry.device = device;
    if (series) {
        entry.series = series;
    }
    // The programmer's own first value, as its record holds it.
    if (entry.rolling && plan.serials.enabled) {
        entry.rolling = plan.RollingFor(k);
    }
    entry.serials = plan.RangeFor(k);
    FillReadLogEntry(entry, read);
    entry.ok = outcome.ok;
    entry.message = outcome.message;
    return entry;
}

}  // namespace tarvex
