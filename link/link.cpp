/*
 * Carries out request and response exchanges with a programmer and builds chunked writes and CRC
 * checks on top of them. Request and response share the caller's one report buffer, so a result
 * has to be read before the next exchange. One lock keeps exchanges whole, a second guards the
 * error text, and an atomic flag lets Close() cut in from another thread.
 */
#include "link/link.h"

#include <algorithm>
#include <cstring>

#include "image/image_buffer.h"

namespace tarvex {

std::chrono::milliseconds ReadTimeoutFor(uint8_t command) {
    using namespace std::chrono_literals;
    switch (command) {
        case CMD_ERASE:
        case CMD_ERASE_INTERNAL:
            return 120s;  // a full serial-flash erase takes tens of seconds
        case CMD_CRC:
        case CMD_CRC_INTERNAL:
            return 30s;
        default:
            return 5s;
    }
}

// m_simulated reads the member, not the parameter, which has already been moved from; this relies
// on m_transport being declared first. A null transport starts out closed, and that flag keeps
// every method from using the pointer.
ProgrammerLink::ProgrammerLink(std::unique_ptr<Transport> transport)
    : m_transport(std::move(transport)), m_simulated(m_transport && m_transport->IsSimulated()) {
    if (!m_transport) {
        m_closed = true;
    }
}

ProgrammerLink::~ProgrammerLink() {
    Close();
}

void ProgrammerLink::Close() {
    // The flag goes up before Abort(), so an exchange that fails because of it reports "device
    // closed". Only the first caller gets past this line.
    if (m_closed.exchange(true)) {
        return;
    }
    // Not under m_ioMutex: a read in flight must end now, not at its time limit.
    m_transport->Abort();
}

void ProgrammerLink::BeginJob() {
    std::lock_guard lock(m_ioMutex);
    if (!m_closed) {
        m_transport->DiscardInput();
    }
}

std::string ProgrammerLink::ErrorText() const {
    // Has its own lock, so asking does not wait out an erase of up to 120 seconds.
    std::lock_guard lock(m_errorMutex);
    return m_error;
}

ExchangeResult ProgrammerLink::Exchange(HidReport& report, uint8_t command, uint32_t address,
                                        uint32_t length, const uint8_t* payload,
                                        size_t payloadLength) {
    std::lock_guard lock(m_ioMutex);
    SetRequest(report, command, address, length, payload, payloadLength);
    ++m_exchanges;
    const auto failed = [&](ExchangeResult result) {
        std::lock_guard errorLock(m_errorMutex);
        m_error = m_closed ? "device closed" : m_transport->ErrorText();
        return result;
    };
    if (m_closed || !m_transport->WriteReport(report)) {
        return failed(ExchangeResult::WriteFailed);
    }
    if (m_closed || !m_transport->ReadReport(report, ReadTimeoutFor(command))) {
        const ExchangeResult result = failed(ExchangeResult::ReadFailed);
        // An answer that comes after its read gave up must not be taken for
        // the next request's.
        if (!m_closed) {
            m_transport->DiscardInput();
        }
        return result;
    }
    // For other commands the same byte is data, such as the low byte of a CRC, and may well be
    // nonzero.
    if (CommandHasStatus(command) && ResponseStatus(report) != 0x00) {
        return ExchangeResult::StatusFailed;
    }
    return ExchangeResult::Done;
}

ChunkedWriteResult ChunkedWrite(ProgrammerLink& link, HidReport& report, uint8_t command,
                                uint32_t base, const uint8_t* data, uint32_t total,
                                const std::function<void(uint32_t offset)>& chunkDone,
                                const std::function<bool()>& keepGoing) {
    uint32_t offset = 0;
    for (;;) {
        if (offset > 0 && keepGoing && !keepGoing()) {
            ChunkedWriteResult stopped;
            stopped.stopped = true;
            return stopped;
        }
        // Widened so that the sum cannot wrap near 2^32. A total of 70 gives chunks at 0, 32 and
        // 64, the last with 6 bytes and 26 spare; a total of 0 still writes one chunk, all 0xFF.
        const bool last = uint64_t(offset) + DATA_CHUNK >= total;
        uint8_t chunk[DATA_CHUNK];
        const uint32_t n = last ? total - offset : DATA_CHUNK;
        if (n > 0) {
            std::memcpy(chunk, data + offset, n);
        }
        // Spare bytes of the last chunk lie outside the image and its CRC; 0xFF
        // leaves erased flash as it is.
        std::memset(chunk + n, 0xFF, DATA_CHUNK - n);
        const ExchangeResult r =
            link.Exchange(report, command, base + offset, DATA_CHUNK, chunk, DATA_CHUNK);
        if (r != ExchangeResult::Done) {
            return {r, offset};
        }
        if (chunkDone) {
            chunkDone(offset);
        }
        if (last) {
            return {};
        }
        offset += DATA_CHUNK;
    }
}

CrcCheckResult CheckCrc(ProgrammerLink& link, HidReport& report, uint8_t command, uint32_t address,
                        const uint8_t* data, uint32_t length) {
    switch (link.Exchange(report, command, address, length)) {
        case ExchangeResult::WriteFailed:
            return CrcCheckResult::WriteFailed;
        case ExchangeResult::ReadFailed:
            return CrcCheckResult::ReadFailed;
        default:
            break;
    }
    // The local CRC covers whole words only: with a length that is no multiple of 4, the last
    // bytes would be left out of it.
    return ResponseValue(report) == crc32_words(data, length / 4) ? CrcCheckResult::Verified
                                                                  : CrcCheckResult::Mismatch;
}

}  // namespace tarvex
