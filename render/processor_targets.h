// Which of Highway's instruction-set targets this processor runs.
#pragma once

#include <cstdint>

// The HWY_* target bits whose instructions the processor (and the system,
// for the wide registers' state) supports. Asked once; later calls are free.
int64_t processorTargets();
