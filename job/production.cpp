#include "job/production.h"

#include <cstdio>
#include <vector>

#include "image/image_buffer.h"

namespace tarvex {

namespace {

std::string Hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

}  // namespace

std::optional<uint8_t> StoredSeries(const RecordAsRead& record) {
    if (record[0] != JOB_RECORD_MARK || record[2] >= SERIES_COUNT) {
        return std::nullopt;
    }
    return record[2];
}

SeriesDecision SeriesForDownload(const ConnectReadResult& read, std::optional<uint8_t> requested,
                                 bool strict) {
    SeriesDecision decision;
    if (read.versionRead && !IsExtendedVersion(read.version)) {
        const SeriesChoice choice = SelectSeries(0, read.version);
        const uint8_t fixed = choice.index < 0 ? uint8_t(0xFF) : uint8_t(choice.index);
        if (strict && requested && *requested != fixed) {
            decision.refusal = SeriesRefusal::Fixed;
            decision.text = Message::Free(
                "programmer version " + FormatVersion(read.version) + " is fixed to series " +
                (choice.index < 0 ? std::string("(none)") : SERIES_NAMES[size_t(fixed)]) +
                "; --series " + SERIES_NAMES[*requested] + " cannot be used");
            return decision;
        }
        decision.series = fixed;
        return decision;
    }
    if (requested) {
        decision.series = requested;
    } else if (read.jobRead) {
        decision.series = StoredSeries(read.record);
    }
    if (!decision.series) {
        decision.refusal = SeriesRefusal::NoneNamed;
        decision.text = Message::Of(MessageId::SeriesNeeded);
    }
    return decision;
}

VerifyResult VerifyJob(ProgrammerLink& link, const uint8_t* image, uint32_t length,
                       uint32_t loadAddress, JobSink& sink) {
    VerifyResult result;
    const uint32_t padded = PaddedLength(length);
    std::vector<uint8_t> bytes(image, image + length);
    bytes.resize(padded, 0xFF);
    result.fileCrc = crc32_words(bytes.data(), padded / 4);

    const auto end = [&](VerifyVerdict verdict, std::string message) {
        result.verdict = verdict;
        result.message = std::move(message);
        return result;
    };
    result.read = ConnectReadThread(link, sink);
    if (!result.read.outcome.ok) {
        return end(VerifyVerdict::Failed, result.read.outcome.message);
    }
    const JobRecord stored = DecodeJobRecord(result.read.record.data());
    result.storedAddress = stored.loadAddress;
    result.storedLength = stored.length;
    if (stored.mark != JOB_RECORD_MARK) {
        return end(VerifyVerdict::NoJob, "no job stored");
    }
    if (stored.loadAddress != loadAddress) {
        return end(VerifyVerdict::OtherAddress, "other load address: stored " +
                                                    Hex32(stored.loadAddress) + ", file " +
                                                    Hex32(loadAddress));
    }
    if (stored.length != padded) {
        return end(VerifyVerdict::OtherLength, "other length: stored " +
                                                   std::to_string(stored.length) + ", file " +
                                                   std::to_string(padded));
    }
    HidReport report{};
    const ExchangeResult r = link.Exchange(report, CMD_CRC, 0, stored.length);
    if (r != ExchangeResult::Done) {
        const std::string message = std::string("CRC request failed: ") +
                                    (r == ExchangeResult::WriteFailed ? "write" : "read") +
                                    " of exchange " + std::to_string(link.ExchangeCount());
        sink.ShowMessage(Message::Free(message), MessageKind::Error);
        return end(VerifyVerdict::Failed, message);
    }
    result.storedCrc = ResponseValue(report);
    if (*result.storedCrc != result.fileCrc) {
        return end(VerifyVerdict::OtherContent, "other content: stored CRC " +
                                                    Hex32(*result.storedCrc) + ", file " +
                                                    Hex32(result.fileCrc));
    }
    return end(VerifyVerdict::Match, "the programmer holds this image");
}

}  // namespace tarvex
