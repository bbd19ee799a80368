// The worker-wide clock for record stamps.
//
// Stamps are packed local times (one-second resolution). The local clock can
// be set back (daylight saving, a corrected clock), and the query caches and
// clients compare stamps to learn whether a memory changed since they last
// looked, so a stamp handed out must never be smaller than one handed out
// before: the clock returns max(local packed time, last stamp handed out).
//
// Thread-safe. Callers that stamp a change take the stamp after they hold
// the store's exclusive lock, so that stamps follow the order of changes.

#ifndef VORN_SERVER_MODULE_TMWORKER_ENGINE_RECORD_STAMP_H_
#define VORN_SERVER_MODULE_TMWORKER_ENGINE_RECORD_STAMP_H_

#include <cstdint>

namespace vorn {

// The next stamp: never below any stamp this process handed out before.
uint32_t NextRecordStamp();

// Tests replace the local clock; nullptr restores it. Not thread-safe
// against concurrent NextRecordStamp calls.
void SetRecordStampClockForTesting(uint32_t (*local_packed_time)());

// Forgets the stamps handed out, for tests that need a fresh clock.
void ResetRecordStampsForTesting();

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_ENGINE_RECORD_STAMP_H_
