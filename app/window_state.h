#pragma once

// What the main window's programmer is busy with, as one value, and the
// reads that wait for it. No widget in sight, so that its rules can be tested
// as they are.

namespace tarvex {

class WindowState {
  public:
    enum class Mode {
        Idle,
        Reading,      // the connect-time read, or the job read again after a job
        Downloading,  // 编程, until its job has ended
        Cancelling,   // 取消 asked; the download ends after the exchange in flight
        BatchOpen,    // the batch window holds every programmer, this one too
        Station,      // station mode prepares what is plugged in; the window starts nothing
        Closing,      // for good
    };
    // A read asked for while the programmer was busy.
    enum class Next { None, ConnectRead, Reread };

    Mode Current() const { return m_mode; }
    bool Idle() const { return m_mode == Mode::Idle; }
    bool Closing() const { return m_mode == Mode::Closing; }
    bool Downloading() const { return m_mode == Mode::Downloading || m_mode == Mode::Cancelling; }
    bool CancelAsked() const { return m_mode == Mode::Cancelling; }
    // The download's last box shows: the job is over for button 4.
    bool LastBoxShown() const { return Downloading() && m_lastBox; }

    // Reading, Downloading, BatchOpen or Station, from Idle only.
    bool Start(Mode job) {
        if (m_mode != Mode::Idle || job == Mode::Idle || job == Mode::Cancelling ||
            job == Mode::Closing) {
            return false;
        }
        m_mode = job;
        m_lastBox = false;
        return true;
    }
    // 取消 while a download runs, once.
    bool Cancel() {
        if (m_mode != Mode::Downloading) {
            return false;
        }
        m_mode = Mode::Cancelling;
        return true;
    }
    void ShowsLastBox() {
        if (Downloading()) {
            m_lastBox = true;
        }
    }
    // `job` has ended (a cancelled download ends as Downloading); a window
    // that closes stays closing.
    void End(Mode job) {
        const bool same = m_mode == job || (job == Mode::Downloading && m_mode == Mode::Cancelling);
        if (same) {
            m_mode = Mode::Idle;
            m_lastBox = false;
        }
    }
    void Close() {
        m_mode = Mode::Closing;
        m_next = Next::None;
    }

    // A connect read reads the job too: it takes the place of a re-read.
    void Want(Next next) {
        if (m_mode == Mode::Closing || next == Next::None) {
            return;
        }
        if (next == Next::ConnectRead || m_next == Next::None) {
            m_next = next;
        }
    }
    // The programmer is gone: nothing of it is waiting to be read.
    void Forget() { m_next = Next::None; }
    // The read to start now, once idle; none otherwise.
    Next TakeNext() {
        if (m_mode != Mode::Idle) {
            return Next::None;
        }
        const Next next = m_next;
        m_next = Next::None;
        return next;
    }

  private:
    Mode m_mode = Mode::Idle;
    Next m_next = Next::None;
    bool m_lastBox = false;
};

}  // namespace tarvex
