/*
 * Turns a job's raw positions into a percentage and an estimate of the time left. ProgressBarSink
 * passes the range and each position to the bar and to ProgressReadout, which measures the rate
 * and shows the text made by ProgressText. Start must precede the updates of each job, because it
 * sets the total and forgets the old base.
 */
#include "app/progress_readout.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <algorithm>

namespace tarvex {

namespace {

// An estimate from less than this would jump about.
constexpr int64_t kSettleMs = 500;

QString Duration(int64_t ms) {
    // Rounds up, so time still left does not read 0:00: 61500 ms becomes 62 seconds, shown as
    // 1:02.
    const int64_t seconds = (ms + 999) / 1000;
    if (seconds >= 3600) {
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

QString ProgressText(uint64_t position, uint64_t total, int64_t remainingMs) {
    const uint64_t percent = total == 0 ? 100 : std::min<uint64_t>(position * 100 / total, 100);
    const QString done = QStringLiteral("%1%").arg(percent);
    if (percent >= 100 || remainingMs < 0) {
        return done;
    }
    return QCoreApplication::translate("ProgressReadout", "%1  剩余 %2")
        .arg(done, Duration(remainingMs));
}

ProgressReadout::ProgressReadout(QLabel* label)
    : m_show([label](const QString& text) { label->setText(text); }) {}

void ProgressReadout::Start(uint32_t total) {
    m_total = total;
    m_based = false;
    m_show(ProgressText(0, total, -1));
}

void ProgressReadout::Update(uint32_t position) {
    if (!m_based) {
        if (position == 0) {
            m_show(ProgressText(0, m_total, -1));
            return;
        }
        m_based = true;
        m_basePosition = position;
        m_clock.start();
        m_show(ProgressText(position, m_total, -1));
        return;
    }
    const int64_t elapsed = m_clock.elapsed();
    int64_t remaining = -1;
    // These conditions also keep the division from having a zero divisor and the unsigned
    // subtraction from wrapping.
    if (elapsed >= kSettleMs && position > m_basePosition && position <= m_total) {
        // With the base at 100, reaching 300 of 1100 after 2000 ms gives 2000 * 800 / 200 = 8000
        // ms.
        remaining = int64_t(double(elapsed) * double(m_total - position) /
                            double(position - m_basePosition));
    }
    m_show(ProgressText(position, m_total, remaining));
}

void ProgressBarSink::SetProgressRange(uint32_t high) {
    m_bar->setRange(0, int(high > 0 ? high : 1));
    m_readout->Start(high);
}

void ProgressBarSink::SetProgress(uint32_t position) {
    m_bar->setValue(int(position));
    m_readout->Update(position);
}

}  // namespace tarvex
