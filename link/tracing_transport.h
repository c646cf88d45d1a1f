#pragma once

#include <functional>
#include <memory>
#include <string>

#include "link/transport.h"

namespace tarvex {

// Formats a report as "> " or "< " followed by its 65 bytes in two-digit
// lowercase hex separated by spaces.
std::string FormatReportLine(char direction, const HidReport& report);

// Passes every report through and hands each one, formatted, to `out`.
class TracingTransport : public Transport {
  public:
    TracingTransport(std::unique_ptr<Transport> inner, std::function<void(const std::string&)> out);

    bool WriteReport(const HidReport& report) override;
    bool ReadReport(HidReport& report, std::chrono::milliseconds timeout) override;
    void DiscardInput() override { m_inner->DiscardInput(); }
    void Abort() override { m_inner->Abort(); }
    std::string ErrorText() const override { return m_inner->ErrorText(); }
    bool IsSimulated() const override { return m_inner->IsSimulated(); }

  private:
    std::unique_ptr<Transport> m_inner;
    std::function<void(const std::string&)> m_out;
};

}  // namespace tarvex
