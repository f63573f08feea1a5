// The calling thread's CPU time: what a piece of an engine's work cost its thread, whatever
// else the machine ran meanwhile (a wait for the disk, or for other programs, is not counted).
#pragma once

#include <cstdint>
#include <ctime>

inline int64_t LumoThreadCpuNs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}
