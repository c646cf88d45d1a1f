// A job file's serial numbers: where the next run starts, reserving ranges
// under the file's lock, and giving back a reservation no programmer got.
#include <cstdio>
#include <limits>
#include <random>

#include "job/job_file.h"
#include "job/job_file_update.h"

namespace tarvex {

std::string NewJobId() {
    std::random_device entropy;
    uint8_t bytes[16];
    for (size_t i = 0; i < sizeof bytes; i += 4) {
        const uint32_t word = entropy();
        for (size_t j = 0; j < 4; ++j) {
            bytes[i + j] = uint8_t(word >> (8 * j));
        }
    }
    bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);  // the RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

RollingCodeSettings NextRunRolling(const JobFile& job) {
    RollingCodeSettings rolling = job.rolling;
    const bool moving = (rolling.flags & ROLLING_ENABLED) != 0 && rolling.step != 0;
    if (moving && job.nextSerial >= std::numeric_limits<int32_t>::min() &&
        job.nextSerial <= std::numeric_limits<int32_t>::max()) {
        rolling.initialValue = int32_t(job.nextSerial);
    }
    return rolling;
}

std::optional<SerialReservation> ReserveSerials(const std::string& jobPath, int programmers,
                                                std::string& error, std::chrono::milliseconds wait,
                                                const JobFileCheck& check,
                                                const StopRequested& stopped) {
    SerialReservation reservation;
    const bool done = UpdateJobFile(
        jobPath, wait, error,
        [&](JobFile& job, std::string& why) -> std::optional<JobFileChange> {
            if (check && !check(job, why)) {
                return std::nullopt;
            }
            reservation.job = job;
            const RollingCodeSettings rolling = NextRunRolling(job);
            const bool moving = (rolling.flags & ROLLING_ENABLED) != 0 && rolling.step != 0;
            if (moving) {
                if (!job.CountLimit()) {
                    why = jobPath + ": a rolling code with step " + std::to_string(rolling.step) +
                          " in a job file needs a count limit, so that the next run can start "
                          "past this one";
                    return std::nullopt;
                }
                if (job.nextSerial < std::numeric_limits<int32_t>::min() ||
                    job.nextSerial > std::numeric_limits<int32_t>::max()) {
                    why = jobPath + ": the job's serial numbers are used up (next_serial " +
                          std::to_string(job.nextSerial) + ")";
                    return std::nullopt;
                }
            }
            SerialPlanResult planned = PlanSerials(rolling, job.CountLimit(), programmers);
            if (!planned.Ok()) {
                const bool usedUp = planned.refusal == SerialRefusal::BeyondWidth ||
                                    planned.refusal == SerialRefusal::BeyondInt32 ||
                                    planned.refusal == SerialRefusal::BelowZero;
                why = jobPath + ": " +
                      (moving && usedUp ? "not enough serial numbers left for this run: " : "") +
                      planned.message;
                return std::nullopt;
            }
            reservation.plan = planned.plan;
            if (!moving) {
                reservation.nextSerial = job.nextSerial;
                return JobFileChange::None;
            }
            // The last moment a stop can keep the numbers unused.
            if (stopped && stopped()) {
                why = "stopped before the serial numbers were reserved";
                return std::nullopt;
            }
            job.nextSerial = *planned.plan.NextAfter();
            reservation.nextSerial = job.nextSerial;
            return JobFileChange::Write;
        },
        stopped);
    if (!done) {
        return std::nullopt;
    }
    return reservation;
}

bool ReleaseSerials(const std::string& jobPath, const SerialReservation& reservation,
                    std::string& error, std::chrono::milliseconds wait) {
    const RollingCodeSettings& rolling = reservation.plan.rolling;
    const bool moving = (rolling.flags & ROLLING_ENABLED) != 0 && rolling.step != 0;
    if (!moving || reservation.nextSerial == reservation.job.nextSerial) {
        return true;  // nothing was moved
    }
    bool released = false;
    const bool done = UpdateJobFile(
        jobPath, wait, error, [&](JobFile& job, std::string&) -> std::optional<JobFileChange> {
            if (job.nextSerial != reservation.nextSerial) {
                return JobFileChange::None;
            }
            job.nextSerial = reservation.job.nextSerial;
            released = true;
            return JobFileChange::Write;
        });
    return done && released;
}

}  // namespace tarvex
