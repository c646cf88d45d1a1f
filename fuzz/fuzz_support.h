#pragma once

// Shared pieces of the fuzz targets: a programmer that answers from the fuzz
// input, a sink that shows nothing, a strict UTF-8 check and an Intel HEX
// writer for round trips.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "job/job_sink.h"
#include "link/transport.h"

namespace tarvex::fuzz {

// Stops the run so that libFuzzer keeps the input, with a line that says what broke.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

// Reads the input front to back; past its end every read gives zeros.
class InputReader {
  public:
    InputReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint16_t Le16() { return uint16_t(Byte() | Byte() << 8); }
    uint32_t Le32() {
        const uint32_t lo = Le16();
        return lo | uint32_t(Le16()) << 16;
    }
    std::string Text(size_t length) {
        length = std::min(length, Remaining());
        std::string text(reinterpret_cast<const char*>(m_data + m_pos), length);
        m_pos += length;
        return text;
    }
    size_t Remaining() const { return m_size - m_pos; }
    const uint8_t* Here() const { return m_data + m_pos; }
    void Skip(size_t n) { m_pos += std::min(n, Remaining()); }

  private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// One exchange as the programmer saw it.
struct LoggedExchange {
    HidReport request{};
    bool writeFailed = false;
    bool readFailed = false;
    HidReport response{};
};

// A programmer whose answers are the fuzz input: per exchange one control byte
// (bit 0: the write fails, bit 1: the read fails) and then the 65 bytes of the
// response. When the input runs out, writes succeed and reads fail, so every
// job ends.
class ScriptedTransport : public Transport {
  public:
    ScriptedTransport(InputReader& input, std::vector<LoggedExchange>& log)
        : m_input(input), m_log(log) {}

    bool WriteReport(const HidReport& report) override {
        if (m_aborted) {
            return false;
        }
        LoggedExchange& e = m_log.emplace_back();
        e.request = report;
        const uint8_t control = m_input.Byte();
        e.writeFailed = (control & 0x01) != 0;
        m_readFails = (control & 0x02) != 0;
        return !e.writeFailed;
    }

    bool ReadReport(HidReport& report, std::chrono::milliseconds) override {
        FUZZ_CHECK(!m_log.empty() && !m_log.back().writeFailed);  // a read follows its write
        LoggedExchange& e = m_log.back();
        if (m_aborted || m_readFails || m_input.Remaining() < HID_REPORT_LENGTH) {
            e.readFailed = true;
            return false;
        }
        std::memcpy(e.response.data(), m_input.Here(), HID_REPORT_LENGTH);
        m_input.Skip(HID_REPORT_LENGTH);
        report = e.response;
        return true;
    }

    void Abort() override { m_aborted = true; }

  private:
    InputReader& m_input;
    std::vector<LoggedExchange>& m_log;
    bool m_readFails = false;
    bool m_aborted = false;
};

// A job keeps one report buffer for its run: bytes from `setEnd` on, which the
// request does not set, still hold the previous response (zeros at first).
inline void CheckCarriedOver(const std::vector<LoggedExchange>& log, size_t index, size_t setEnd) {
    for (size_t b = setEnd; b < HID_REPORT_LENGTH; ++b) {
        const uint8_t before = index == 0 ? 0 : log[index - 1].response[b];
        FUZZ_CHECK(log[index].request[b] == before);
    }
}

// Bytes 0 to 9 of a request.
inline void CheckHeader(const HidReport& request, uint8_t command, uint32_t address,
                        uint32_t length) {
    FUZZ_CHECK(request[0] == 0x00);
    FUZZ_CHECK(RequestCommand(request) == command);
    FUZZ_CHECK(RequestAddress(request) == address);
    FUZZ_CHECK(RequestLength(request) == length);
}

// Takes every report and answers every question with No; keeps only what the
// checks need.
class QuietSink : public JobSink {
  public:
    void SetProgressRange(uint32_t high) override {
        range = high;
        position = 0;
    }
    void SetProgress(uint32_t p) override {
        FUZZ_CHECK(p <= range);
        FUZZ_CHECK(p >= position);  // the bar only moves forward within a run
        position = p;
    }
    bool ShowMessage(const Message& message, MessageKind) override {
        ++messages;
        lastMessage = Render(message);
        return false;
    }

    uint32_t range = 0;
    uint32_t position = 0;
    int messages = 0;
    std::string lastMessage;
};

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
inline bool IsValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const uint8_t c = uint8_t(text[i]);
        size_t extra = 0;
        uint32_t point = 0;
        uint32_t minimum = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1, point = c & 0x1F, minimum = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2, point = c & 0x0F, minimum = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3, point = c & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        if (i + extra >= text.size()) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            const uint8_t t = uint8_t(text[i + k]);
            if ((t & 0xC0) != 0x80) {
                return false;
            }
            point = point << 6 | (t & 0x3F);
        }
        if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// Intel HEX of `bytes` placed at `address`: 16 data bytes a line and an
// extended linear address record wherever the upper half of the address
// changes, as the usual converters write it.
inline std::string WriteIntelHex(const uint8_t* bytes, size_t size, uint32_t address) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    auto record = [&](uint8_t type, uint16_t at, const uint8_t* data, size_t count) {
        uint8_t sum = uint8_t(count + (at >> 8) + (at & 0xFF) + type);
        auto put = [&](uint8_t b) {
            out += digits[b >> 4];
            out += digits[b & 0x0F];
        };
        out += ':';
        put(uint8_t(count));
        put(uint8_t(at >> 8));
        put(uint8_t(at));
        put(type);
        for (size_t i = 0; i < count; ++i) {
            put(data[i]);
            sum = uint8_t(sum + data[i]);
        }
        put(uint8_t(0x100 - sum));
        out += '\n';
    };
    bool first = true;
    uint16_t upper = 0;
    for (size_t done = 0; done < size;) {
        const uint32_t at = uint32_t(address + done);
        if (first || uint16_t(at >> 16) != upper) {
            upper = uint16_t(at >> 16);
            const uint8_t value[2] = {uint8_t(upper >> 8), uint8_t(upper)};
            record(0x04, 0, value, 2);
            first = false;
        }
        // A record never crosses a 64 KB boundary.
        const size_t toBoundary = 0x10000 - (at & 0xFFFF);
        const size_t count = std::min({size - done, size_t(16), toBoundary});
        record(0x00, uint16_t(at), bytes + done, count);
        done += count;
    }
    record(0x01, 0, nullptr, 0);
    return out;
}

}  // namespace tarvex::fuzz
