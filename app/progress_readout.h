#pragma once

#include <QElapsedTimer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "job/job_sink.h"

class QLabel;
class QProgressBar;

namespace tarvex {

// "45%  剩余 1:02": the percent done and, once known, the time left.
// `remainingMs` below 0: not known yet.
QString ProgressText(uint64_t position, uint64_t total, int64_t remainingMs);

// Keeps a label beside a progress bar up to date. The rate is taken from the
// first position past the start, so that the erase before the data (no
// progress, possibly seconds long) does not bend the estimate.
class ProgressReadout {
  public:
    explicit ProgressReadout(QLabel* label);
    // Shows its text through `show` (a progress bar's own text, say).
    explicit ProgressReadout(std::function<void(const QString&)> show) : m_show(std::move(show)) {}

    void Start(uint32_t total);
    void Update(uint32_t position);

  private:
    std::function<void(const QString&)> m_show;
    QElapsedTimer m_clock;
    uint32_t m_total = 0;
    uint32_t m_basePosition = 0;
    bool m_based = false;
};

// A job's progress on a bar and its readout: its range of `high` steps (a
// range of 0..0 would turn the bar into a busy indicator), then each position.
// It holds the owner's members themselves, because the owners make their
// sinks before their widgets.
class ProgressBarSink : public JobSink {
  public:
    ProgressBarSink(QProgressBar*& bar, std::unique_ptr<ProgressReadout>& readout)
        : m_bar(bar), m_readout(readout) {}

    void SetProgressRange(uint32_t high) override;
    void SetProgress(uint32_t position) override;

  protected:
    QProgressBar& Bar() { return *m_bar; }

  private:
    QProgressBar*& m_bar;
    std::unique_ptr<ProgressReadout>& m_readout;
};

}  // namespace tarvex
