// Threads are started for the processors this process may run on, not for
// every processor the machine has.

#include "scene/usable_cores.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <thread>

TEST(UsableCores, CountsTheProcessorsThisProcessMayRunOn) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(usableCores(), unsigned(CPU_COUNT(&all)));
    EXPECT_LE(usableCores(), std::max(1u, std::thread::hardware_concurrency()));

    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned restricted = usableCores();
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(restricted, 1u) << "as under taskset -c " << first;
}
