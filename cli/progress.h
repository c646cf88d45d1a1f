#pragma once

// The command line's one progress renderer and the sink each programmer's
// job reports to. One programmer: a single bar redrawn in place, the job's
// messages printed as they come. Several: one line per programmer (path, bar,
// result), redrawn together, and the messages kept for the closing report.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "job/job_sink.h"

namespace tarvex::cli::detail {

class ProgressBoard {
  public:
    // `live`: draw at all (a terminal, no trace, no --json). `several`: one
    // line per path; else one bar without a path.
    ProgressBoard(const Console& console, const std::vector<std::string>& paths,
                  const std::vector<std::string>& results, bool live, bool several);
    ~ProgressBoard();
    ProgressBoard(const ProgressBoard&) = delete;
    ProgressBoard& operator=(const ProgressBoard&) = delete;

    void Range(size_t i, uint32_t high);
    void Progress(size_t i, uint32_t position);
    void Result(size_t i, const std::string& text);
    // Ends a single bar's line before a message is printed under it.
    void EndLine();

  private:
    struct Line {
        std::string path;
        uint32_t position = 0;
        uint32_t high = 0;
        std::string result;
        int drawn = -1;
    };
    void Redraw(bool now);
    void Draw(bool over);
    std::string Bar(const Line& line) const;

    const Console& m_console;
    const bool m_live;
    const bool m_several;
    std::mutex m_mutex;
    std::vector<Line> m_lines;
    size_t m_width = 0;
    bool m_lineOpen = false;
    std::chrono::steady_clock::time_point m_lastDraw{};
};

// What one programmer's job reports. With one programmer its messages are
// printed (errors on stderr, completions on stdout) and questions asked on a
// terminal; with several they go to its line and questions are declined.
class ProgrammerSink : public JobSink {
  public:
    ProgrammerSink(ProgressBoard& board, size_t index, const Console& console, bool json, bool yes,
                   bool several);

    void SetProgressRange(uint32_t high) override;
    void SetProgress(uint32_t position) override;
    bool ShowMessage(const Message& message, MessageKind kind) override;

    // A question went unanswered because nobody could be asked.
    bool DeclinedUnasked() const { return m_declinedUnasked; }

  private:
    bool Ask(const std::string& text);

    ProgressBoard& m_board;
    const size_t m_index;
    const Console& m_console;
    const bool m_json;
    const bool m_yes;
    const bool m_several;
    bool m_declinedUnasked = false;
};

}  // namespace tarvex::cli::detail
