/*
 * Keeps the attached programmers and the keys of running preparations in two separate lists. Next
 * turns a waiting entry into a preparing one and notes its key; Finished drops the key and closes
 * the entry. Attached and Removed touch only the first list, so a preparation outlives the
 * unplugging of its programmer and still counts when it ends.
 */
#include "job/station.h"

#include <algorithm>

namespace tarvex {

void Station::Attached(const std::vector<Seen>& present) {
    std::erase_if(m_attached, [&present](const Entry& entry) {
        return std::none_of(present.begin(), present.end(),
                            [&entry](const Seen& seen) { return seen.key == entry.seen.key; });
    });
    for (const Seen& seen : present) {
        const auto known = std::find_if(m_attached.begin(), m_attached.end(),
                                        [&seen](const Entry& e) { return e.seen.key == seen.key; });
        // A key listed twice in `present` matches the entry its first copy made, so it is queued
        // once.
        if (known == m_attached.end()) {
            m_attached.push_back({seen, State::Waiting});
        } else {
            known->seen.path = seen.path;  // the same plug; its node may be named anew
        }
    }
}

void Station::Removed(const std::string& key) {
    std::erase_if(m_attached, [&key](const Entry& entry) { return entry.seen.key == key; });
}

std::vector<Station::Seen> Station::AttachedNow() const {
    std::vector<Seen> list;
    for (const Entry& entry : m_attached) {
        list.push_back(entry.seen);
    }
    return list;
}

std::optional<Station::Seen> Station::Next() {
    // The limit counts preparations started, not successes: with a limit of 3, one failure leaves
    // at most two prepared.
    if (m_limit && m_handedOut >= *m_limit) {
        return std::nullopt;
    }
    for (Entry& entry : m_attached) {
        // Two jobs on one programmer would mix their answers.
        const bool busy =
            std::find(m_inFlight.begin(), m_inFlight.end(), entry.seen.key) != m_inFlight.end();
        if (entry.state == State::Waiting && !busy) {
            entry.state = State::Preparing;
            m_inFlight.push_back(entry.seen.key);
            ++m_handedOut;
            return entry.seen;
        }
    }
    return std::nullopt;
}

void Station::Finished(const std::string& key, bool ok) {
    const auto running = std::find(m_inFlight.begin(), m_inFlight.end(), key);
    // An unknown key, or a second report of the same end, must not change the tally.
    if (running == m_inFlight.end()) {
        return;
    }
    m_inFlight.erase(running);
    ++(ok ? m_tally.prepared : m_tally.failed);
    // Only the plug it was handed out for: one plugged in again since waits.
    for (Entry& entry : m_attached) {
        if (entry.seen.key == key && entry.state == State::Preparing) {
            entry.state = State::Handled;
        }
    }
}

Station::Tally Station::Counts() const {
    Tally tally = m_tally;
    // Worked out afresh from the entries; m_tally.waiting itself stays 0.
    tally.waiting =
        uint64_t(std::count_if(m_attached.begin(), m_attached.end(),
                               [](const Entry& e) { return e.state != State::Handled; }));
    return tally;
}

bool Station::Done() const {
    return m_limit && m_handedOut >= *m_limit && m_inFlight.empty();
}

}  // namespace tarvex
