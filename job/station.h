#pragma once

// The bookkeeping of a station that prepares every programmer plugged in:
// who is new, who waits, who is done with until plugged in again, and the
// tally of the session. Plain logic over what the device layer reports, so
// that every front end decides alike and tests need no device.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvex {

class Station {
  public:
    // A programmer as an enumeration shows it. `key` is who it is across
    // plugs (its identity, else its path where the platform tells nothing).
    struct Seen {
        std::string key;
        std::string path;
        std::string identity;
        bool operator==(const Seen&) const = default;
    };

    struct Tally {
        uint64_t prepared = 0;  // preparations that succeeded
        uint64_t failed = 0;    // preparations that failed
        uint64_t waiting = 0;   // attached and not done with: queued or being prepared
        bool operator==(const Tally&) const = default;
    };

    // `limit`: hand out no more than so many preparations in all; none: no end.
    explicit Station(std::optional<uint64_t> limit = std::nullopt) : m_limit(limit) {}

    // The programmers attached now. One not attached before is new and waits
    // for its turn; one that is no longer there is gone, and plugged in
    // again it is new once more.
    void Attached(const std::vector<Seen>& present);
    // A removal the platform reported: the programmer is gone even when the
    // next enumeration shows it again, as it was unplugged in between.
    void Removed(const std::string& key);
    // The attached programmers, in the order they arrived.
    std::vector<Seen> AttachedNow() const;

    // The next waiting programmer, in the order of arrival, now being
    // prepared; none while nobody waits or the limit is taken up. One whose
    // earlier preparation (before it was unplugged) still runs waits for it.
    std::optional<Seen> Next();
    // The end of a preparation that Next handed out. A failed programmer is
    // not handed out again until it is plugged in again.
    void Finished(const std::string& key, bool ok);

    Tally Counts() const;
    // Preparations handed out that have not finished.
    uint64_t InFlight() const { return m_inFlight.size(); }
    // Every preparation the limit allows has been handed out and finished.
    bool Done() const;

  private:
    enum class State { Waiting, Preparing, Handled };
    struct Entry {
        Seen seen;
        State state = State::Waiting;
    };

    std::optional<uint64_t> m_limit;
    std::vector<Entry> m_attached;
    std::vector<std::string> m_inFlight;  // keys, one per running preparation
    uint64_t m_handedOut = 0;
    Tally m_tally;
};

}  // namespace tarvex
