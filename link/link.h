#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "link/transport.h"

namespace tarvex {

enum class ExchangeResult { Done, WriteFailed, ReadFailed, StatusFailed };

// Time a read may take before it counts as failed. Erasing the serial-flash
// storage and computing a CRC over it take long; everything else is quick.
std::chrono::milliseconds ReadTimeoutFor(uint8_t command);

// The open programmer. One exchange at a time (its own lock); Close() may come
// from any thread: the exchange in flight ends and every later one fails.
class ProgrammerLink {
  public:
    explicit ProgrammerLink(std::unique_ptr<Transport> transport);
    ~ProgrammerLink();
    ProgrammerLink(const ProgrammerLink&) = delete;
    ProgrammerLink& operator=(const ProgrammerLink&) = delete;

    // Builds the request in `report` (see SetRequest), writes it and reads the
    // response into the same buffer; tests the status of erase and write commands.
    ExchangeResult Exchange(HidReport& report, uint8_t command, uint32_t address, uint32_t length,
                            const uint8_t* payload = nullptr, size_t payloadLength = 0);

    // Starts a job on this link: input reports still queued from an earlier
    // job (answers that came after their read gave up) are dropped, so that
    // the job's first read gets the answer to its own first request.
    void BeginJob();

    // Why the last failed exchange failed, as the transport tells it; empty
    // when it has nothing to add.
    std::string ErrorText() const;

    void Close();
    bool IsOpen() const { return !m_closed.load(); }
    bool IsSimulated() const { return m_simulated; }

    // Exchanges begun on this link (write attempted).
    uint64_t ExchangeCount() const { return m_exchanges.load(); }

  private:
    std::unique_ptr<Transport> m_transport;
    const bool m_simulated;
    std::mutex m_ioMutex;
    std::atomic<bool> m_closed{false};
    std::atomic<uint64_t> m_exchanges{0};
    mutable std::mutex m_errorMutex;
    std::string m_error;
};

// Writes `total` bytes of `data` in 32-byte chunks at base + offset, each with
// length field 32; the last chunk's spare payload bytes are 0xFF.
// `chunkDone(offset)` runs after each chunk that succeeded.
struct ChunkedWriteResult {
    ExchangeResult result = ExchangeResult::Done;
    uint32_t failedOffset = 0;  // offset of the failing chunk
    bool stopped = false;       // `keepGoing` said no before a chunk; result Done
};
// `keepGoing`, asked before every chunk after the first, ends the write
// between two exchanges, so that the link stays in step for the next job.
ChunkedWriteResult ChunkedWrite(ProgrammerLink& link, HidReport& report, uint8_t command,
                                uint32_t base, const uint8_t* data, uint32_t total,
                                const std::function<void(uint32_t offset)>& chunkDone = {},
                                const std::function<bool()>& keepGoing = {});

enum class CrcCheckResult { Verified, WriteFailed, ReadFailed, Mismatch };

// One CRC exchange over `length` bytes (a multiple of 4) compared with
// crc32_words over `data`.
CrcCheckResult CheckCrc(ProgrammerLink& link, HidReport& report, uint8_t command, uint32_t address,
                        const uint8_t* data, uint32_t length);

}  // namespace tarvex
