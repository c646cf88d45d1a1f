/*
 * Reads from a connected programmer its versions, its job record and the job's name, and passes
 * them to the sink. The steps are chained so that the first one to return false ends the read,
 * with the outcome already set by Stopped or Fail. They share one report buffer, so each step
 * copies what it needs into the result before the next exchange. Whatever was read before a stop
 * or a failure stays in the returned result, where the flags tell how far the read came.
 */
#include <algorithm>
#include <cstring>

#include "job/jobs.h"

namespace tarvex {

namespace {

// One read of what a programmer holds: its versions, its job record (at the
// first place, else the second) and the job's name. Each step returns false
// when the read ends there: stopped, or failed with its message shown.
class ConnectRead {
  public:
    ConnectRead(ProgrammerLink& link, JobSink& sink, const std::atomic<bool>* cancel)
        : m_link(link), m_sink(sink), m_cancel(cancel) {}

    ConnectReadResult Run() {
        m_link.BeginJob();
        if (ReadVersions() && ReadRecord() && ReadName()) {
            m_sink.SelectSeries(m_result.record[2]);
            m_sink.ShowJob(m_result.name, m_result.record);
            m_result.outcome = JobOutcome::Of(OutcomeKind::Done, {});
        }
        return m_result;
    }

  private:
    bool ReadVersions() {
        if (Stopped()) {
            return false;
        }
        ExchangeResult r = m_link.Exchange(m_report, CMD_VERSION, 0, 0);
        if (r != ExchangeResult::Done) {
            return Fail(FailureAt(JobStep::VersionRead, point::VERSION, r));
        }
        m_result.version = ResponseValue(m_report);
        m_result.versionRead = true;
        m_sink.VersionRead(m_result.version);

        if (Stopped()) {
            return false;
        }
        if (IsExtendedVersion(m_result.version)) {
            r = m_link.Exchange(m_report, CMD_READ_INTERNAL, FIRMWARE_VERSION_ADDR, 4);
            if (r != ExchangeResult::Done) {
                return Fail(FailureAt(JobStep::FirmwareVersionRead, point::FIRMWARE_VERSION, r));
            }
            m_result.firmwareVersion = ResponseValue(m_report);
        }
        // Set also when the version is not an extended one: no exchange is made then, and the sink
        // gets the value the result started with.
        m_result.firmwareVersionRead = true;
        m_sink.FirmwareVersionRead(m_result.firmwareVersion);
        return true;
    }

    bool ReadRecord() {
        m_recordAddress = STORE_JOB_RECORD;
        if (Stopped()) {
            return false;
        }
        ExchangeResult r = m_link.Exchange(m_report, CMD_READ, m_recordAddress, JOB_RECORD_LENGTH);
        if (r != ExchangeResult::Done) {
            return UploadFailure(r);
        }
        // Only the first place is tested for the mark. The address is switched before the second
        // read because ReadName takes the name relative to it.
        if (ResponseData(m_report)[0] != JOB_RECORD_MARK) {
            if (Stopped()) {
                return false;
            }
            m_recordAddress = STORE_JOB_RECORD_ALT;
            r = m_link.Exchange(m_report, CMD_READ, m_recordAddress, JOB_RECORD_LENGTH);
            if (r != ExchangeResult::Done) {
                return UploadFailure(r);
            }
        }
        std::memcpy(m_result.record.data(), ResponseData(m_report), RECORD_AS_READ_LENGTH);
        return true;
    }

    bool ReadName() {
        // Needs the record from ReadRecord, which gives the name's length. A stop asked for during
        // the name's exchange is no longer seen, and the read ends as Done.
        const uint32_t nameLength = NameLengthToRead(m_result.record);
        if (Stopped()) {
            return false;
        }
        const ExchangeResult r =
            m_link.Exchange(m_report, CMD_READ, m_recordAddress + JOB_NAME_OFFSET, nameLength);
        if (r != ExchangeResult::Done) {
            return UploadFailure(r);
        }
        m_result.name = DecodeJobName(ResponseData(m_report), nameLength);
        m_result.jobRead = true;
        return true;
    }

    // A stop between two exchanges says nothing: the front end that asked for it does.
    bool Stopped() {
        // Relaxed order is enough because nothing else is read on the strength of the flag. A null
        // flag means the read cannot be stopped.
        m_result.cancelled = m_cancel != nullptr && m_cancel->load(std::memory_order_relaxed);
        if (m_result.cancelled) {
            m_result.outcome = JobOutcome::Of(OutcomeKind::NotStarted, {});
        }
        return m_result.cancelled;
    }

    // Returns false in every case, so a step can set the outcome, show it and end the read in one
    // return statement.
    bool Fail(JobFailure failure) {
        m_result.outcome = ReadFailure(failure);
        m_sink.ShowMessage(m_result.outcome.text, MessageKind::Error);
        return false;
    }

    bool UploadFailure(ExchangeResult r) {
        return Fail(FailureAt(JobStep::StorageRead, point::STORAGE_READ, r));
    }

    ProgrammerLink& m_link;
    JobSink& m_sink;
    const std::atomic<bool>* m_cancel;
    ConnectReadResult m_result;
    HidReport m_report{};
    uint32_t m_recordAddress = STORE_JOB_RECORD;
};

}  // namespace

ConnectReadResult ConnectReadThread(ProgrammerLink& link, JobSink& sink) {
    return ConnectReadThread(link, sink, nullptr);
}

ConnectReadResult ConnectReadThread(ProgrammerLink& link, JobSink& sink,
                                    const std::atomic<bool>* cancel) {
    return ConnectRead(link, sink, cancel).Run();
}

}  // namespace tarvex
