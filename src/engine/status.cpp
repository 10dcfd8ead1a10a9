// The library's version, the texts of its statuses and the run's sizes.
#include "engine/bistable_switch.h"

#include "model/model.h"

// The public step and point counts must equal the model's, with one point more than steps, so that
// the size queries below report the run's sizes; a mismatch stops compilation.
static_assert(BSWITCH_STEPS == TRAJECTORY_STEPS && BSWITCH_POINTS == TRAJECTORY_STEPS + 1);
static_assert(BSWITCH_TIME_STEP == TIME_STEP);

int bswitch_version(void) { return BSWITCH_VERSION; }

const char* bswitch_status_text(int status) {
  switch (status) {
    case BSWITCH_OK: return "success";
    case BSWITCH_INVALID_ARGUMENT: return "invalid argument";
    case BSWITCH_TOO_LARGE: return "too large";
    case BSWITCH_OUT_OF_MEMORY: return "out of memory";
    // Any unlisted code gets this text.
    default: return "unknown status";
  }
}

size_t bswitch_default_steps(void) { return BSWITCH_STEPS; }

double bswitch_time_step(void) { return TIME_STEP; }
