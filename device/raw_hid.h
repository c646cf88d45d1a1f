#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/device_backend.h"

namespace tarvex {

// The raw platform calls under the HID transport, shaped like hidapi's
// (hid_write, hid_read_timeout, hid_error). Tests put a double here that
// behaves like Linux hidraw.
class RawHidDevice {
  public:
    virtual ~RawHidDevice() = default;

    // Writes one output report, report ID first. Bytes written, or -1.
    virtual int Write(const uint8_t* data, size_t length) = 0;

    // Reads one input report into `data`: the report's data bytes without the
    // report ID, as hidraw delivers an unnumbered report. Waits up to
    // `milliseconds` (0: only what is queued). Bytes read, 0 on time-out, -1
    // on failure.
    virtual int Read(uint8_t* data, size_t length, int milliseconds) = 0;

    // Why the last call failed, in the platform's words.
    virtual std::string ErrorText() = 0;
};

class RawHidApi {
  public:
    virtual ~RawHidApi() = default;
    // With each device's serial number and port where the platform tells;
    // the backend assigns the identities.
    virtual std::vector<DeviceInfo> Enumerate() = 0;
    // nullptr with `error` set when the device cannot be opened.
    virtual std::unique_ptr<RawHidDevice> Open(const std::string& path, std::string& error) = 0;
};

}  // namespace tarvex
