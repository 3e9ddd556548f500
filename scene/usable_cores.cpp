/*
 * Sizes thread pools from the calling thread's affinity mask, with a fallback count.
 */
#include "scene/usable_cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

unsigned usableCores() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
        const int count = CPU_COUNT(&mask);
        if (count > 0) return unsigned(count);
    }
    // Reached when the kernel's mask outgrows cpu_set_t, for example; hardware_concurrency() may
    // return 0, hence the floor.
    return std::max(1u, std::thread::hardware_concurrency());
}
