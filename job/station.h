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

// Where a station's next run starts its serial numbers when no job file
// keeps them: past every range handed out before, as a batch's programmers
// follow one another. A run is handed room for each of its programmers when
// it starts, so that runs going on at once never meet; one that ends with
// nothing handed out after it gives back what it did not record.
class SerialCursor {
  public:
    // `first`: the initial value; `span`: one programmer's room (count × step,
    // negative for a falling code).
    SerialCursor(int64_t first, int64_t span) : m_next(first), m_span(span) {}

    struct Lease {
        int64_t first = 0;  // the run's initial value
        int64_t end = 0;    // past the room of all its programmers
    };
    Lease Take(size_t programmers);
    // The run of `lease` is over; `pastLast`: where the value after its last
    // recorded range lies, none when it recorded none.
    void Return(const Lease& lease, std::optional<int64_t> pastLast);
    int64_t Next() const { return m_next; }

  private:
    int64_t m_next;
    int64_t m_span;
};

}  // namespace tarvex
