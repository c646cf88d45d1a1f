// Many jobs against programmers that fail, lose answers and get unplugged at
// random moments. Every run must end with exactly one message, promptly, and
// the next programmer that arrives must take a whole job.
//
// TARVEX_SOAK_SEED=<n> replays one run; TARVEX_SOAK_RUNS=<n> changes the count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "firmware/firmware_update.h"
#include "job/jobs.h"
#include "recording_sink.h"
#include "sim/sim_backend.h"
#include "test_support.h"

using namespace tarvex;

namespace {

uint64_t EnvNumber(const char* name, uint64_t fallback) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') {
        return fallback;
    }
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, 10);
    return *end == '\0' ? uint64_t(n) : fallback;
}

DownloadInputs RandomJob(std::mt19937_64& rng) {
    DownloadInputs in;
    // At least one byte: an empty image is refused before any exchange.
    in.image.resize(std::uniform_int_distribution<size_t>(1, 3000)(rng));
    for (uint8_t& b : in.image) {
        b = uint8_t(rng());
    }
    in.loadAddress = 0x08000000;
    in.fileName = "soak.hex";
    in.version = 0x1002;
    return in;
}

}  // namespace

TEST(Soak, JobsSurviveFaultsAndUnplugs) {
    const uint64_t firstSeed = EnvNumber("TARVEX_SOAK_SEED", std::random_device{}());
    const uint64_t runs =
        std::getenv("TARVEX_SOAK_SEED") != nullptr ? 1 : EnvNumber("TARVEX_SOAK_RUNS", 150);
    const FirmwareImage firmware = CarriedFirmware();
    std::printf("soak: %llu runs from seed %llu\n", static_cast<unsigned long long>(runs),
                static_cast<unsigned long long>(firstSeed));

    for (uint64_t run = 0; run < runs; ++run) {
        const uint64_t seed = firstSeed + run;
        std::mt19937_64 rng(seed);
        const std::string where = "replay with TARVEX_SOAK_SEED=" + std::to_string(seed);
        SCOPED_TRACE(where);

        SimDeviceBackend backend;
        auto sim = std::make_shared<SimProgrammer>();
        sim->SetRecording(false);
        backend.Plug({"/dev/hidraw7", PROGRAMMER_VID, PROGRAMMER_PID}, sim);
        auto found = FindProgrammer(backend);
        ASSERT_TRUE(found);

        const int job = int(rng() % 3);
        // Exchanges a job makes without faults: connect read 4, firmware its
        // chunks + 2, download 7 + chunks.
        const DownloadInputs inputs = RandomJob(rng);
        const uint64_t length = job == 0 ? 4
                                : job == 1
                                    ? (CarriedFirmware().size + 31) / 32 + 2
                                    : 7 + std::max<uint64_t>(1, (inputs.image.size() + 31) / 32);
        const int mode = int(rng() % 3);  // 0: injected fault, 1: unplug from outside, 2: none
        if (mode == 0) {
            const SimFaultKind kinds[] = {SimFaultKind::Write, SimFaultKind::Read,
                                          SimFaultKind::Status, SimFaultKind::Crc,
                                          SimFaultKind::Unplug};
            sim->AddFault({kinds[rng() % 5], 1 + rng() % length});
        }
        const uint64_t unplugAfter = 1 + rng() % length;

        RecordingSink sink;
        bool ok = false;
        std::optional<bool> cleared;
        std::thread worker([&] {
            switch (job) {
                case 0:
                    ok = ConnectReadThread(*found->link, sink).outcome.ok;
                    break;
                case 1:
                    ok = FirmwareUpdate(*found->link, firmware, 0x0107, sink).outcome.ok;
                    break;
                default: {
                    const DownloadResult result = DownloadJob(*found->link, inputs, sink);
                    ok = result.outcome.ok;
                    cleared = result.JobAreaCleared();
                    break;
                }
            }
        });
        if (mode == 1) {
            // The cable goes while the job runs: the window closes the link.
            EXPECT_TRUE(tarvex::testing::WaitUntil(
                [&] {
                    return sim->ExchangeCount() >= unplugAfter || sim->ExchangeCount() >= length;
                },
                std::chrono::seconds(10)));
            backend.Unplug("/dev/hidraw7");
            found->link->Close();
        }
        worker.join();

        // A connect read that succeeds shows no box; every other end shows one.
        const size_t expectedMessages = (job == 0 && ok) ? 0 : 1;
        ASSERT_EQ(sink.messages.size(), expectedMessages);
        if (!ok && !sink.messages.empty()) {
            ASSERT_EQ(sink.messages[0].kind, MessageKind::Error) << sink.messages[0].text;
        }
        // A download that says it erased the job area leaves no record behind.
        if (cleared == true) {
            const auto storage = sim->Storage();
            ASSERT_NE(storage[STORE_JOB_RECORD], JOB_RECORD_MARK) << sink.messages[0].text;
            ASSERT_NE(storage[STORE_JOB_RECORD_ALT], JOB_RECORD_MARK);
        }

        // The programmer comes back; a new link takes a whole download.
        found->link.reset();
        backend.Unplug("/dev/hidraw7");
        sim->ClearFaults();
        backend.Plug({"/dev/hidraw8", PROGRAMMER_VID, PROGRAMMER_PID}, sim);
        auto again = FindProgrammer(backend);
        ASSERT_TRUE(again);
        RecordingSink after;
        const auto result = DownloadJob(*again->link, inputs, after);
        ASSERT_TRUE(result.outcome.ok) << result.outcome.message;
        const auto storage = sim->Storage();
        ASSERT_TRUE(std::equal(inputs.image.begin(), inputs.image.end(), storage.begin()));
    }
}
