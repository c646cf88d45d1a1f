// Reserves from a ledger the way concurrent runs do, printing each range it
// was given once the reservation is committed. test_ledger starts several and
// kills some of them.
//   ledger_reserver LEDGER job     a copied job file that never moves on
//   ledger_reserver LEDGER plain   one plain range that every run asks for

#include <cstdio>
#include <string>

#include "ledger/ledger.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ledger_reserver LEDGER job|plain\n");
        return 2;
    }
    const std::string mode = argv[2];
    tarvex::LedgerOpen opened = tarvex::OpenLedger(argv[1]);
    if (!opened.status.Ok()) {
        std::fprintf(stderr, "%s\n", opened.status.message.c_str());
        return 1;
    }
    tarvex::ReserveRequest request;
    request.run.time = "2024-05-01T10:00:00+02:00";
    request.run.station = "station";
    request.run.file = "app.hex";
    request.rolling.flags = tarvex::ROLLING_ENABLED;
    request.rolling.format = 3;
    request.programmers = {"sim:0", "sim:1"};
    const bool job = mode == "job";
    if (job) {
        request.run.jobId = "copied-job";
        request.jobNextSerial = 1;
        request.rolling.address = 0x08004000;
        request.rolling.initialValue = 1;
        request.countLimit = 7;
    } else {
        request.rolling.address = 0x08003000;
        request.rolling.initialValue = 1000000;
        request.countLimit = 100;
    }
    for (int run = 0; run < (job ? 150 : 1); ++run) {
        const tarvex::Reservation r = opened.ledger->Reserve(request);
        if (!job) {
            std::printf("%s\n", r.Ok() ? "plain-ok"
                                : r.status.error == tarvex::LedgerError::Overlap
                                    ? "plain-refused"
                                    : r.status.message.c_str());
        } else if (!r.Ok()) {
            std::printf("error %s\n", r.status.message.c_str());
            return 1;
        }
        for (const tarvex::ReservedRange& range : r.ranges) {
            std::printf("range %lld\n", static_cast<long long>(range.id));
        }
        std::fflush(stdout);
    }
    return 0;
}
