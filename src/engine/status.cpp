// The library's version and the texts of its statuses.
#include "engine/bistable_switch.h"

int bswitch_version(void) { return BSWITCH_VERSION; }

const char* bswitch_status_text(int status) {
  switch (status) {
    case BSWITCH_OK: return "success";
    case BSWITCH_INVALID_ARGUMENT: return "invalid argument";
    case BSWITCH_TOO_LARGE: return "too large";
    case BSWITCH_OUT_OF_MEMORY: return "out of memory";
    default: return "unknown status";
  }
}
