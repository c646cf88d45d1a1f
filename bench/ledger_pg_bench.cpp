// Stations reserving at once from one shared ledger on a PostgreSQL server:
// STATIONS processes (default 16), each with RUNS reservations (default
// 1000) of one programmer's 10 numbers, as copies of one job file do (every
// run waits for the job's cursor row), or with --jobs apart, each station a
// job of its own (they meet only at the server's guard). Prints the wall time
// of each reservation from the call to its return, p50, p90, p99 and the
// largest, over all stations, and checks that no two recorded ranges share a
// number. bench/ledger_pg_bench.sh starts a server for it.
//
//   tarvex-ledger-pg-bench LOCATION [--stations N] [--runs N] [--jobs-apart]
//
// The password comes from PGPASSWORD, as for any station.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "job/serials.h"
#include "ledger/ledger.h"

namespace {

using Clock = std::chrono::steady_clock;

tarvex::ReserveRequest Request(int station, bool jobsApart) {
    tarvex::ReserveRequest request;
    request.run.time = "2027-01-04T08:00:00+00:00";
    request.run.station = "bench-" + std::to_string(station);
    request.run.file = "line.hex";
    request.run.sha256 = std::string(64, 'b');
    request.run.jobFile = "line.tarvexjob";
    request.run.jobId = jobsApart ? "bench-job-" + std::to_string(station) : "bench-job";
    request.rolling.flags = tarvex::ROLLING_ENABLED;
    request.rolling.address = 0x08004000;
    request.rolling.step = 1;
    request.rolling.format = 3;  // 4 bytes, little-endian
    // Jobs apart start far apart; copies of one job file all start at 1.
    request.rolling.initialValue = jobsApart ? 1 + station * 100000 : 1;
    request.jobNextSerial = request.rolling.initialValue;
    request.countLimit = 10;
    request.programmers = {"sim:0"};
    return request;
}

// One station: `runs` reservations, their wall times in microseconds written
// to `out`; exit code 0 when every one was granted.
int Station(const std::string& location, int station, int runs, bool jobsApart, int out) {
    tarvex::LedgerOpen opened = tarvex::OpenLedger(location);
    if (!opened.status.Ok()) {
        std::fprintf(stderr, "station %d: %s\n", station, opened.status.message.c_str());
        return 1;
    }
    const tarvex::ReserveRequest request = Request(station, jobsApart);
    std::vector<int64_t> micros;
    micros.reserve(size_t(runs));
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        const tarvex::Reservation r = opened.ledger->Reserve(request);
        const auto took = Clock::now() - start;
        if (!r.Ok()) {
            std::fprintf(stderr, "station %d run %d: %s\n", station, run, r.status.message.c_str());
            return 1;
        }
        micros.push_back(std::chrono::duration_cast<std::chrono::microseconds>(took).count());
    }
    const char* bytes = reinterpret_cast<const char*>(micros.data());
    size_t left = micros.size() * sizeof(int64_t);
    while (left > 0) {
        const ssize_t n = write(out, bytes, left);
        if (n <= 0) {
            return 1;
        }
        bytes += n;
        left -= size_t(n);
    }
    return 0;
}

double Ms(int64_t micros) {
    return double(micros) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: tarvex-ledger-pg-bench LOCATION [--stations N] [--runs N] "
                     "[--jobs-apart]\n");
        return 2;
    }
    const std::string location = argv[1];
    int stations = 16;
    int runs = 1000;
    bool jobsApart = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--stations" && i + 1 < argc) {
            stations = std::atoi(argv[++i]);
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (arg == "--jobs-apart") {
            jobsApart = true;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    const tarvex::LedgerInit init = tarvex::InitLedger(location);
    if (!init.status.Ok()) {
        std::fprintf(stderr, "%s\n", init.status.message.c_str());
        return 1;
    }
    struct Child {
        pid_t pid;
        int read;
    };
    std::vector<Child> children;
    const auto start = Clock::now();
    for (int s = 0; s < stations; ++s) {
        int fds[2];
        if (pipe(fds) != 0) {
            std::perror("pipe");
            return 1;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            _exit(Station(location, s, runs, jobsApart, fds[1]));
        }
        close(fds[1]);
        children.push_back({pid, fds[0]});
    }
    std::vector<int64_t> all;
    bool failed = false;
    for (const Child& child : children) {
        std::vector<int64_t> micros(static_cast<size_t>(runs));
        char* bytes = reinterpret_cast<char*>(micros.data());
        size_t got = 0;
        const size_t want = micros.size() * sizeof(int64_t);
        ssize_t n = 0;
        while (got < want && (n = read(child.read, bytes + got, want - got)) > 0) {
            got += size_t(n);
        }
        close(child.read);
        int status = 0;
        waitpid(child.pid, &status, 0);
        if (got != want || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            failed = true;
            continue;
        }
        all.insert(all.end(), micros.begin(), micros.end());
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (failed) {
        std::fprintf(stderr, "a station failed\n");
        return 1;
    }

    // No two recorded ranges share a number: every range is a plain run of
    // 10 at one slot, so sorted by first value each must end before the next.
    tarvex::LedgerOpen opened = tarvex::OpenLedger(location);
    if (!opened.status.Ok()) {
        std::fprintf(stderr, "%s\n", opened.status.message.c_str());
        return 1;
    }
    std::vector<tarvex::SerialRange> ranges;
    size_t marked = 0;
    const tarvex::LedgerStatus listed = opened.ledger->List({}, [&](const tarvex::ListedRange& r) {
        ranges.push_back(r.range.range);
        marked += r.earlier.size() + r.later.size();
        return true;
    });
    if (!listed.Ok()) {
        std::fprintf(stderr, "%s\n", listed.message.c_str());
        return 1;
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const tarvex::SerialRange& a, const tarvex::SerialRange& b) {
                  return a.first < b.first;
              });
    size_t shared = 0;
    for (size_t i = 1; i < ranges.size(); ++i) {
        shared += tarvex::SharedSerial(ranges[i - 1], ranges[i]) ? 1 : 0;
    }

    std::sort(all.begin(), all.end());
    const auto at = [&](double q) { return all[std::min(all.size() - 1, size_t(q * all.size()))]; };
    std::printf("%d stations x %d reservations (%s): %zu granted in %.2f s wall, %.0f per s\n",
                stations, runs, jobsApart ? "a job each" : "copies of one job", all.size(), wall,
                double(all.size()) / wall);
    std::printf("wall time per reservation: p50 %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                Ms(at(0.50)), Ms(at(0.90)), Ms(at(0.99)), Ms(all.back()));
    std::printf(
        "ranges recorded %zu, sharing a number with their neighbour %zu, marked "
        "overlapping %zu\n",
        ranges.size(), shared, marked);
    return ranges.size() == all.size() && shared == 0 && marked == 0 ? 0 : 1;
}
