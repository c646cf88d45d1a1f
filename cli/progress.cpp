#include "cli/progress.h"

#include <algorithm>
#include <iostream>

#include "cli/cli_support.h"

namespace tarvex::cli::detail {

namespace {

constexpr int kBarWidth = 30;

// Multiplies in 64 bits: position 50,000,000 times 100 is already too large for 32. A range of 0
// gives 0 and avoids the division.
int Percent(uint32_t position, uint32_t high) {
    return high == 0 ? 0 : int(uint64_t(position) * 100 / high);
}

}  // namespace

ProgressBoard::ProgressBoard(const Console& console, const std::vector<std::string>& paths,
                             const std::vector<std::string>& results, bool live, bool several)
    : m_console(console), m_live(live), m_several(several) {
    for (size_t i = 0; i < paths.size(); ++i) {
        m_lines.push_back({Safe(paths[i]), 0, 0, i < results.size() ? Safe(results[i]) : ""});
        m_width = std::max(m_width, m_lines.back().path.size());
    }
    // The first frame has nothing to overwrite, so it is drawn without moving the cursor up.
    if (m_live && m_several) {
        std::lock_guard lock(m_mutex);
        Draw(false);
    }
}

ProgressBoard::~ProgressBoard() {
    EndLine();
}

// Both divisions round down: 45 percent fills 13 of the 30 places and leaves 17 blank.
std::string ProgressBoard::Bar(const Line& line) const {
    const int percent = Percent(line.position, line.high);
    const int filled = percent * kBarWidth / 100;
    std::string bar(1, '[');
    bar.append(size_t(filled), '#');
    bar.append(size_t(kBarWidth - filled), ' ');
    bar += "] ";
    bar += std::to_string(percent);
    bar += "% ";
    return bar;
}

void ProgressBoard::Range(size_t i, uint32_t high) {
    std::lock_guard lock(m_mutex);
    m_lines[i].high = high;
    m_lines[i].position = 0;
    // No percentage equals -1, so the first report in a new range is drawn even at 0 percent.
    m_lines[i].drawn = -1;
}

void ProgressBoard::Progress(size_t i, uint32_t position) {
    std::lock_guard lock(m_mutex);
    Line& line = m_lines[i];
    line.position = position;
    if (!m_live) {
        return;
    }
    if (m_several) {
        Redraw(false);
        return;
    }
    // One bar: redrawn whenever its percentage moves.
    const int percent = Percent(position, line.high);
    if (percent == line.drawn) {
        return;
    }
    line.drawn = percent;
    m_console.err << "\r" << Bar(line) << position << "/" << line.high << std::flush;
    m_lineOpen = true;
}

void ProgressBoard::Result(size_t i, const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_lines[i].result = Safe(text);
    if (m_several) {
        Redraw(true);
    }
}

// Does nothing unless a single bar has left the cursor in mid-line, so it can be called before
// every message.
void ProgressBoard::EndLine() {
    std::lock_guard lock(m_mutex);
    if (m_lineOpen) {
        m_console.err << '\n' << std::flush;
        m_lineOpen = false;
    }
}

// At most ten frames a second, but every result at once.
void ProgressBoard::Redraw(bool now) {
    if (!m_live) {
        return;
    }
    const auto t = std::chrono::steady_clock::now();
    if (!now && t - m_lastDraw < std::chrono::milliseconds(100)) {
        // A skipped frame is not made up for by a timer; the next report or result draws the state
        // reached by then.
        return;
    }
    Draw(true);
}

// The caller holds the mutex. Every frame ends below its last line, so for three programmers the
// next one first moves up three lines.
void ProgressBoard::Draw(bool over) {
    m_lastDraw = std::chrono::steady_clock::now();
    std::string text;
    if (over) {
        text += "\x1b[" + std::to_string(m_lines.size()) + "A";
    }
    for (const Line& line : m_lines) {
        // Paths are padded to the longest plus two, which lines up the bars; the closing escape
        // sequence erases what is left of a longer earlier result.
        text += "\r" + line.path + std::string(m_width - line.path.size() + 2, ' ') + Bar(line) +
                line.result + "\x1b[K\n";
    }
    m_console.err << text << std::flush;
}

ProgrammerSink::ProgrammerSink(ProgressBoard& board, size_t index, const Console& console,
                               bool json, bool yes, bool several)
    : m_board(board),
      m_index(index),
      m_console(console),
      m_json(json),
      m_yes(yes),
      m_several(several) {}

void ProgrammerSink::SetProgressRange(uint32_t high) {
    m_board.Range(m_index, high);
}

void ProgrammerSink::SetProgress(uint32_t position) {
    m_board.Progress(m_index, position);
}

bool ProgrammerSink::ShowMessage(const Message& message, MessageKind kind) {
    const std::string text = Render(message);
    if (m_several) {
        if (kind == MessageKind::Question) {
            m_declinedUnasked = !m_yes;
            return m_yes;
        }
        m_board.Result(m_index, text);
        return kind == MessageKind::Completion;
    }
    m_board.EndLine();
    switch (kind) {
        case MessageKind::Error:
            if (!m_json) {
                m_console.err << text << '\n';
            }
            return false;
        case MessageKind::Completion:
            if (!m_json) {
                m_console.out << text << '\n';
            }
            return true;
        case MessageKind::Question:
            return Ask(text);
    }
    return false;
}

// Only a missing terminal sets the flag; someone who types `n` was asked.
bool ProgrammerSink::Ask(const std::string& text) {
    if (m_yes) {
        return true;
    }
    if (!m_console.stdinIsTerminal) {
        m_declinedUnasked = true;
        return false;
    }
    m_console.err << text << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(m_console.in, answer)) {
        // End of input: the terminal echoed no line end.
        m_console.err << '\n';
    }
    // Whatever else is typed means no, including an empty line, and so does end of input, which
    // leaves the answer empty.
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES";
}

}  // namespace tarvex::cli::detail
