// How many threads a job should start: the processors this process may run
// on. std::thread::hardware_concurrency() counts every online processor,
// so under `taskset`, or in a container given a few of a machine's cores, it
// would start a thread per core the process can never use.
#pragma once

// The processors in this process's affinity mask; where that cannot be
// read, every online one; never less than 1.
unsigned usableCores();
