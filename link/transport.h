#pragma once

#include <chrono>
#include <string>

#include "link/protocol.h"

namespace tarvex {

// One programmer on the wire: write one report, read one report.
class Transport {
  public:
    virtual ~Transport() = default;

    // Hands the 65 bytes (report ID first) to the device.
    virtual bool WriteReport(const HidReport& report) = 0;

    // Waits up to `timeout` for the next input report; byte 0 of `report` is
    // the report ID (0). False on failure, on time-out and after Abort().
    virtual bool ReadReport(HidReport& report, std::chrono::milliseconds timeout) = 0;

    // Drops input reports already queued: answers that arrived after their
    // read gave up. Called before the first exchange of every job and after a
    // read that gave up, so a late answer is never taken for the next one.
    virtual void DiscardInput() {}

    // Thread-safe: ends a read in progress and makes every later call fail.
    virtual void Abort() = 0;

    // Why the last write or read failed, in the platform's words; empty when
    // there is nothing to add to the failure itself.
    virtual std::string ErrorText() const { return {}; }

    // True for the simulated programmer.
    virtual bool IsSimulated() const { return false; }
};

}  // namespace tarvex
