#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/transport.h"

namespace tarvex {

enum class SimFaultKind {
    Write,   // the request's write fails; the device sees nothing
    Read,    // the device acts on the request, but reading its response fails
    Silent,  // the device acts on the request and never answers
    Status,  // the device refuses: status byte 0x01, nothing done
    Crc,     // a CRC command answers a wrong value
    Unplug,  // the device is gone from this exchange on
};

struct SimFault {
    SimFaultKind kind = SimFaultKind::Write;
    uint64_t exchange = 0;  // 1-based, counted over the whole programmer's life
};

// A model of the programmer's device side: 2 MB serial-flash storage (erased
// = 0xFF, a write can only clear bits), the controller's firmware area with its
// version word, a version word, latency, fault injection and a record of every
// request. Thread-safe.
class SimProgrammer {
  public:
    static constexpr uint32_t FIRMWARE_AREA_SIZE = 0x1C000;  // 0x08004000 .. 0x08020000
    static constexpr uint32_t DEFAULT_VERSION = 0x1002;
    static constexpr uint32_t DEFAULT_FIRMWARE_VERSION = 0x0107;

    explicit SimProgrammer(uint32_t version = DEFAULT_VERSION);

    void SetVersion(uint32_t version);
    uint32_t Version() const;
    void SetLatencyMicroseconds(uint32_t us);
    uint32_t LatencyMicroseconds() const;
    void AddFault(SimFault fault);
    void ClearFaults();

    // Pulls the cable: every later write and read fails.
    void Unplug();
    void Replug();
    bool Plugged() const;

    // Requests as received (report ID first), in order.
    std::vector<HidReport> Requests() const;
    void ClearRequests();
    void SetRecording(bool on);
    uint64_t ExchangeCount() const;

    // Direct access for tests and the demo.
    std::vector<uint8_t> Storage() const;
    void WriteStorage(uint32_t address, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> FirmwareArea() const;
    uint32_t FirmwareVersionWord() const;
    void SetFirmwareVersionWord(uint32_t word);
    void WriteFirmwareArea(uint32_t offset, const std::vector<uint8_t>& bytes);

    // What the device does on the line: it programs `chips` targets with the
    // job it holds, moving the record's programmed count ("已编") and, with a
    // rolling code, its current value on by as many (no further than a count
    // limit in force allows). Nothing without a job. Returns how many it took.
    uint32_t ProgramTargets(uint32_t chips);

    // Keeps storage, firmware area and version across runs. Save replaces the
    // file (where a link points, with its permissions) in one step and
    // refuses a read-only one.
    bool Load(const std::string& path, std::string* error = nullptr);
    bool Save(const std::string& path, std::string* error = nullptr) const;
    // A fingerprint of what Save would write: equal digests, nothing to save.
    uint64_t StateDigest() const;

    // A transport to this programmer. Several may exist; each aborts on its own.
    // The first form does not keep the programmer alive. The transport carries
    // the device's timing; with `timeDivisor` N the latency and the reads'
    // time limits pass N times faster, so tests reach a limit without waiting
    // it out.
    std::unique_ptr<Transport> Connect();
    static std::unique_ptr<Transport> Connect(std::shared_ptr<SimProgrammer> programmer,
                                              uint32_t timeDivisor = 1);

    // Device side of one exchange, used by the transports. Returns false when
    // the write fails; `response` is set when `respond` is true.
    enum class WriteOutcome { Failed, Respond, ReadFails, Silent };
    WriteOutcome Receive(const HidReport& request, HidReport& response);

  private:
    void Handle(const HidReport& request, HidReport& response, bool statusFault, bool crcFault);

    mutable std::mutex m_mutex;
    uint32_t m_version;
    uint32_t m_latencyUs = 0;
    bool m_plugged = true;
    bool m_recording = true;
    uint64_t m_exchanges = 0;
    std::vector<SimFault> m_faults;
    std::vector<HidReport> m_requests;
    std::vector<uint8_t> m_storage;
    std::vector<uint8_t> m_firmware;
};

}  // namespace tarvex
