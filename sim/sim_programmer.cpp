/*
 * Models a programmer in memory and offers links to it that behave like a HID device. A link's
 * WriteReport passes the request to Receive, which counts it, applies the faults due and lets
 * Handle act on the storage or firmware bytes; the answer then waits in that link's own queue
 * until ReadReport may take it. Links to one programmer share its memory, exchange count and
 * faults, while the queue and the abort flag belong to each link. Load and Save carry the version
 * and both memory areas between runs, and StateDigest condenses the same state.
 */
#include "sim/sim_programmer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>

#include "image/image_buffer.h"
#include "platform/file_ops.h"
#include "platform/paths.h"

namespace tarvex {

namespace {

// Load compares all eight bytes, the closing zero included, so changing this value makes it refuse
// state files saved before.
constexpr char kStateMagic[8] = {'T', 'V', 'X', 'S', 'I', 'M', '1', '\0'};

// Range [address, address + length) inside an area of `size` bytes at `base`.
bool InArea(uint32_t address, uint32_t length, uint32_t base, uint32_t size) {
    // The first test keeps the subtraction from wrapping, and the 64-bit sum keeps a huge length
    // from doing so: with base 0, address 0xFFFFFFF0 plus length 0x20 would wrap to 0x10 in 32
    // bits and pass.
    return address >= base && uint64_t(address - base) + length <= size;
}

// The glue between a link and the device model, and the device's timing: an
// answer joins the input queue at its due time (the request's arrival plus the
// latency), and a read blocks on a condition variable until one is there, as
// a hidraw read blocks in poll(). An answer not there when the read's limit
// ends makes a failed read and stays queued, as a late report would.
class SimTransport : public Transport {
  public:
    using Clock = std::chrono::steady_clock;

    // A divisor of 0 counts as 1, which keeps Scaled from dividing by zero.
    SimTransport(std::shared_ptr<SimProgrammer> programmer, uint32_t timeDivisor)
        : m_programmer(std::move(programmer)), m_divisor(std::max<uint32_t>(timeDivisor, 1)) {}

    bool WriteReport(const HidReport& report) override {
        {
            // The lock is dropped again before Receive runs, so a write does not hold the link's
            // lock while it waits for the programmer's. ReadReport does nest them, link first and
            // then programmer, and new code must keep to that order.
            std::lock_guard lock(m_mutex);
            if (m_aborted) {
                return false;
            }
        }
        HidReport response{};
        const auto outcome = m_programmer->Receive(report, response);
        if (outcome == SimProgrammer::WriteOutcome::Failed) {
            return false;
        }
        // The write itself succeeded, so the caller learns of the missing answer only when its
        // read reaches the time limit.
        if (outcome == SimProgrammer::WriteOutcome::Silent) {
            return true;
        }
        const auto due =
            Clock::now() + Scaled(std::chrono::microseconds(m_programmer->LatencyMicroseconds()));
        std::lock_guard lock(m_mutex);
        // A failing read is queued like an answer, so the failure shows up after the latency, at
        // the read that would have received the response.
        m_input.push_back({due, response, outcome == SimProgrammer::WriteOutcome::ReadFails});
        m_wake.notify_all();
        return true;
    }

    bool ReadReport(HidReport& report, std::chrono::milliseconds timeout) override {
        std::unique_lock lock(m_mutex);
        // The limit is fixed once, before the loop, so early or spurious wake-ups do not extend
        // it.
        const auto giveUp = Clock::now() + Scaled(timeout);
        for (;;) {
            if (m_aborted || !m_programmer->Plugged()) {
                return false;
            }
            const auto now = Clock::now();
            // Judged by the due time, not by when this thread woke up: a wake-up
            // that overshoots the limit must not turn a late answer into one in time.
            if (!m_input.empty() && m_input.front().due <= now && m_input.front().due <= giveUp) {
                const Input input = m_input.front();
                m_input.pop_front();
                if (input.fails) {
                    return false;
                }
                report = input.report;
                return true;
            }
            if (now >= giveUp) {
                return false;
            }
            // Sleeps until the front answer is due or the limit ends, whichever comes first. A new
            // answer or Abort wakes it earlier, and the loop then judges everything afresh.
            const auto wakeAt = m_input.empty() ? giveUp : std::min(m_input.front().due, giveUp);
            m_wake.wait_until(lock, wakeAt);
        }
    }

    void DiscardInput() override {
        std::lock_guard lock(m_mutex);
        const auto now = Clock::now();
        // Only answers already due are dropped. One still on its way stays queued and can reach a
        // later read.
        while (!m_input.empty() && m_input.front().due <= now) {
            m_input.pop_front();
        }
    }

    void Abort() override {
        std::lock_guard lock(m_mutex);
        // Nothing clears this flag, so an aborted link stays unusable and a new one has to be
        // connected. Other links to the programmer carry on.
        m_aborted = true;
        m_wake.notify_all();
    }

    bool IsSimulated() const override { return true; }

  private:
    struct Input {
        Clock::time_point due;
        HidReport report;
        bool fails = false;  // the platform reports a failed read for it
    };

    template <typename Duration>
    Clock::duration Scaled(Duration d) const {
        // With a divisor of 10, a limit of 500 ms passes in 50 ms. Latency and read limits both go
        // through here, so their proportion is kept.
        return std::chrono::duration_cast<Clock::duration>(d) / m_divisor;
    }

    std::shared_ptr<SimProgrammer> m_programmer;
    const uint32_t m_divisor;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_aborted = false;
    std::deque<Input> m_input;
};

}  // namespace

SimProgrammer::SimProgrammer(uint32_t version)
    : m_version(version), m_storage(STORE_SIZE, 0xFF), m_firmware(FIRMWARE_AREA_SIZE, 0xFF) {
    // The firmware's version word lives inside the firmware area, so erasing or writing that area
    // can change it. `m_version`, the answer to CMD_VERSION, is separate.
    WriteLe32(&m_firmware[FIRMWARE_VERSION_OFFSET], DEFAULT_FIRMWARE_VERSION);
}

void SimProgrammer::SetVersion(uint32_t version) {
    std::lock_guard lock(m_mutex);
    m_version = version;
}

uint32_t SimProgrammer::Version() const {
    std::lock_guard lock(m_mutex);
    return m_version;
}

void SimProgrammer::SetLatencyMicroseconds(uint32_t us) {
    std::lock_guard lock(m_mutex);
    m_latencyUs = us;
}

uint32_t SimProgrammer::LatencyMicroseconds() const {
    std::lock_guard lock(m_mutex);
    return m_latencyUs;
}

void SimProgrammer::AddFault(SimFault fault) {
    std::lock_guard lock(m_mutex);
    m_faults.push_back(fault);
}

void SimProgrammer::ClearFaults() {
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

void SimProgrammer::Unplug() {
    std::lock_guard lock(m_mutex);
    m_plugged = false;
}

void SimProgrammer::Replug() {
    std::lock_guard lock(m_mutex);
    m_plugged = true;
}

bool SimProgrammer::Plugged() const {
    std::lock_guard lock(m_mutex);
    return m_plugged;
}

std::vector<HidReport> SimProgrammer::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void SimProgrammer::ClearRequests() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

// Switching recording off keeps the requests already recorded, and exchanges go on being counted.
void SimProgrammer::SetRecording(bool on) {
    std::lock_guard lock(m_mutex);
    m_recording = on;
}

uint64_t SimProgrammer::ExchangeCount() const {
    std::lock_guard lock(m_mutex);
    return m_exchanges;
}

std::vector<uint8_t> SimProgrammer::Storage() const {
    std::lock_guard lock(m_mutex);
    return m_storage;
}

// Replaces bytes outright, so unlike CMD_WRITE it can turn cleared bits back into ones. What
// reaches past the end is cut off: 8 bytes at STORE_SIZE - 3 store only the first 3.
void SimProgrammer::WriteStorage(uint32_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(m_mutex);
    const size_t n =
        std::min<size_t>(bytes.size(), address < STORE_SIZE ? STORE_SIZE - address : 0);
    std::copy_n(bytes.begin(), n, m_storage.begin() + address);
}

uint32_t SimProgrammer::ProgramTargets(uint32_t chips) {
    // The record's fields this touches, at their offsets in the job record.
    constexpr uint32_t kFlags = 3;
    constexpr uint32_t kCountLimit = 4;
    constexpr uint32_t kProgrammed = 8;
    constexpr uint32_t kRollingFlags = 26;
    constexpr uint32_t kCurrent = 36;
    constexpr uint32_t kStep = 40;
    constexpr uint8_t kMark = 0xAA;
    constexpr uint8_t kCountLimitFlag = 0x10;
    std::lock_guard lock(m_mutex);
    uint8_t* record = &m_storage[STORE_JOB_RECORD];
    if (record[0] != kMark) {
        return 0;
    }
    // The counters are read as signed 32-bit values and widened, so the differences and products
    // below cannot overflow.
    const auto programmed = int64_t(int32_t(ReadLe32(record + kProgrammed)));
    int64_t taken = chips;
    if ((record[kFlags] & kCountLimitFlag) != 0) {
        const auto limit = int64_t(int32_t(ReadLe32(record + kCountLimit)));
        // With limit 100 and 95 programmed, a request for 10 takes 5. If 120 are already
        // programmed the difference is -20 and nothing is taken.
        taken = std::clamp<int64_t>(limit - programmed, 0, taken);
    }
    // The device's own arithmetic: 32-bit words that wrap.
    WriteLe32(record + kProgrammed, uint32_t(programmed + taken));
    // The current value moves by the chips really taken, not those asked for: from 1000 with step
    // 2, 5 chips lead to 1010. A negative step counts down.
    if ((record[kRollingFlags] & 0x01) != 0) {
        const auto step = int64_t(int32_t(ReadLe32(record + kStep)));
        const auto current = int64_t(int32_t(ReadLe32(record + kCurrent)));
        WriteLe32(record + kCurrent, uint32_t(current + taken * step));
    }
    return uint32_t(taken);
}

std::vector<uint8_t> SimProgrammer::FirmwareArea() const {
    std::lock_guard lock(m_mutex);
    return m_firmware;
}

uint32_t SimProgrammer::FirmwareVersionWord() const {
    std::lock_guard lock(m_mutex);
    return ReadLe32(&m_firmware[FIRMWARE_VERSION_OFFSET]);
}

void SimProgrammer::SetFirmwareVersionWord(uint32_t word) {
    std::lock_guard lock(m_mutex);
    WriteLe32(&m_firmware[FIRMWARE_VERSION_OFFSET], word);
}

void SimProgrammer::WriteFirmwareArea(uint32_t offset, const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(m_mutex);
    const size_t n = std::min<size_t>(
        bytes.size(), offset < FIRMWARE_AREA_SIZE ? FIRMWARE_AREA_SIZE - offset : 0);
    std::copy_n(bytes.begin(), n, m_firmware.begin() + offset);
}

bool SimProgrammer::Load(const std::string& path, std::string* error) {
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    if (!in) {
        if (error) {
            *error = "cannot open " + path;
        }
        return false;
    }
    char magic[8];
    uint8_t version[4];
    // Everything is read into locals first, so a failed load leaves the programmer as it was. The
    // order of the reads must match the order in which Save writes.
    std::vector<uint8_t> storage(STORE_SIZE), firmware(FIRMWARE_AREA_SIZE);
    in.read(magic, sizeof magic);
    in.read(reinterpret_cast<char*>(version), sizeof version);
    in.read(reinterpret_cast<char*>(storage.data()), std::streamsize(storage.size()));
    in.read(reinterpret_cast<char*>(firmware.data()), std::streamsize(firmware.size()));
    // A file that ends early fails the stream, which is tested first, so the magic is compared
    // only once it has been read in full. Bytes after the firmware area are not looked at.
    if (!in || std::memcmp(magic, kStateMagic, sizeof magic) != 0) {
        if (error) {
            *error = path + " is not a simulated programmer's state";
        }
        return false;
    }
    std::lock_guard lock(m_mutex);
    m_version = ReadLe32(version);
    m_storage = std::move(storage);
    m_firmware = std::move(firmware);
    return true;
}

bool SimProgrammer::Save(const std::string& path, std::string* error) const {
    if (IsReadOnlyFile(path)) {
        if (error) {
            *error = path + " is read-only";
        }
        return false;
    }
    // Held until the file is written, so no exchange can change the memory between the pieces
    // saved.
    std::lock_guard lock(m_mutex);
    uint8_t version[4];
    WriteLe32(version, m_version);
    return ReplaceFileContents(path,
                               {{kStateMagic, sizeof kStateMagic},
                                {version, sizeof version},
                                {m_storage.data(), m_storage.size()},
                                {m_firmware.data(), m_firmware.size()}},
                               error);
}

uint64_t SimProgrammer::StateDigest() const {
    // Every word goes through a full 64-bit mix before it is folded in, so
    // that changes in two places do not cancel out.
    const auto mix = [](uint64_t x) {
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    };
    uint64_t h = 0;
    const auto fold = [&](uint64_t word) {
        // The rotation and multiplication make the result depend on the order of the words, so the
        // same words swapped around give a different digest, barring a chance collision.
        h = ((h << 23 | h >> 41) ^ mix(word)) * 0x9E3779B97F4A7C15ull;
    };
    const auto area = [&](const std::vector<uint8_t>& bytes) {
        // Folding the size in first marks where one area ends and the next begins.
        fold(bytes.size());
        size_t i = 0;
        for (; i + 8 <= bytes.size(); i += 8) {
            uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            fold(word);
        }
        for (; i < bytes.size(); ++i) {
            fold(bytes[i]);
        }
    };
    std::lock_guard lock(m_mutex);
    // These three are what Save writes after its magic. State added to the file must be folded in
    // here too, or a change to it would go unnoticed.
    fold(m_version);
    area(m_storage);
    area(m_firmware);
    return h;
}

std::unique_ptr<Transport> SimProgrammer::Connect() {
    // Non-owning: whoever calls this keeps the programmer alive.
    return std::make_unique<SimTransport>(
        std::shared_ptr<SimProgrammer>(std::shared_ptr<void>(), this), 1);
}

// The link shares ownership, so the programmer lives at least as long as the link does.
std::unique_ptr<Transport> SimProgrammer::Connect(std::shared_ptr<SimProgrammer> programmer,
                                                  uint32_t timeDivisor) {
    return std::make_unique<SimTransport>(std::move(programmer), timeDivisor);
}

SimProgrammer::WriteOutcome SimProgrammer::Receive(const HidReport& request, HidReport& response) {
    std::lock_guard lock(m_mutex);
    // Counted before the faults are looked at, so the first request is exchange 1. Requests that
    // then fail are counted as well.
    const uint64_t n = ++m_exchanges;
    bool writeFault = false, readFault = false, silent = false, statusFault = false,
         crcFault = false;
    for (const SimFault& f : m_faults) {
        // Unlike the other kinds, which strike on one exact exchange, this one applies from its
        // exchange on. While it stays in the list, each later request unplugs the device again,
        // even after Replug.
        if (f.kind == SimFaultKind::Unplug && n >= f.exchange) {
            m_plugged = false;
        }
        if (f.exchange != n) {
            continue;
        }
        writeFault |= f.kind == SimFaultKind::Write;
        readFault |= f.kind == SimFaultKind::Read;
        silent |= f.kind == SimFaultKind::Silent;
        statusFault |= f.kind == SimFaultKind::Status;
        crcFault |= f.kind == SimFaultKind::Crc;
    }
    // Leaves before recording and handling, so a failed write appears in the count but not in
    // Requests, and memory is untouched.
    if (!m_plugged || writeFault) {
        return WriteOutcome::Failed;
    }
    if (m_recording) {
        m_requests.push_back(request);
    }
    Handle(request, response, statusFault, crcFault);
    // Tested after Handle, since the device has acted on the request even though it stays mute.
    // When Silent and Read faults fall on the same exchange, Silent wins.
    if (silent) {
        return WriteOutcome::Silent;
    }
    return readFault ? WriteOutcome::ReadFails : WriteOutcome::Respond;
}

// Runs with `m_mutex` already held by Receive. Taking it again here, or calling a public method
// that locks it, would deadlock.
void SimProgrammer::Handle(const HidReport& request, HidReport& response, bool statusFault,
                           bool crcFault) {
    // Bytes behind the answered field hold whatever the device had there; a
    // non-zero pattern makes a request that keeps them where it should have
    // set them show in the tests.
    response[0] = 0;
    for (size_t i = 1; i < response.size(); ++i) {
        response[i] = uint8_t(0xA0 + i);
    }
    const uint8_t command = RequestCommand(request);
    const uint32_t address = RequestAddress(request);
    const uint32_t length = RequestLength(request);
    // Comes before the switch, so a refused erase or write leaves memory unchanged.
    if (statusFault) {
        response[1] = 0x01;
        return;
    }
    if (CommandHasStatus(command)) {
        response[1] = 0x00;  // done, unless the command refuses below
    }
    // The command code alone picks the memory, which relies on the internal commands being
    // numbered from CMD_ERASE_INTERNAL up. Firmware addresses are absolute and start at
    // FIRMWARE_BASE; storage addresses start at 0.
    const bool internal = command >= CMD_ERASE_INTERNAL;
    std::vector<uint8_t>& area = internal ? m_firmware : m_storage;
    const uint32_t base = internal ? FIRMWARE_BASE : 0;
    const uint32_t size = uint32_t(area.size());
    const auto at = [&](uint32_t a) { return area.begin() + (a - base); };

    switch (command) {
        case CMD_VERSION:
            WriteLe32(&response[1], m_version);
            break;
        case CMD_ERASE:
        case CMD_ERASE_INTERNAL:
            // A range that is partly outside is refused whole with status 0x02, and nothing of it
            // is erased.
            if (!InArea(address, length, base, size)) {
                response[1] = 0x02;
                break;
            }
            std::fill_n(at(address), length, 0xFF);
            break;
        case CMD_WRITE:
        case CMD_WRITE_INTERNAL: {
            // The payload field holds at most 55 bytes; a longer length is refused.
            if (length > HID_PAYLOAD_MAX || !InArea(address, length, base, size)) {
                response[1] = 0x02;
                break;
            }
            // Flash programming only clears bits; unerased cells keep their ones cleared.
            auto dst = at(address);
            // The payload starts at byte 10 of the request. Writing 0x3C over 0xF0 leaves 0x30;
            // over an erased 0xFF it leaves 0x3C.
            for (uint32_t i = 0; i < length; ++i) {
                dst[i] &= request[10 + i];
            }
            break;
        }
        case CMD_READ:
        case CMD_READ_INTERNAL: {
            // The data follows the report ID, at bytes 1 to 64, and a longer length is cut to that
            // without an error.
            const uint32_t n = std::min<uint32_t>(length, 64);
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t a = address + i;
                // Each byte is checked by itself, so a read across the end of the area returns the
                // real bytes first and 0xFF for the rest.
                response[1 + i] = InArea(a, 1, base, size) ? *at(a) : 0xFF;
            }
            break;
        }
        case CMD_CRC:
        case CMD_CRC_INTERNAL: {
            uint32_t crc = 0;
            if (InArea(address, length, base, size)) {
                // Only whole 32-bit words count: a length of 10 covers 2 words and leaves out the
                // last 2 bytes. A range outside the area skips this and answers 0.
                crc = crc32_words(&*at(address), length / 4);
            }
            // Inverting all the bits makes sure that the faulty answer differs from the right one.
            WriteLe32(&response[1], crcFault ? ~crc : crc);
            break;
        }
        default:
            response[1] = 0xFF;
            break;
    }
}

}  // namespace tarvex
