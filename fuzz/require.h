// A broken promise of the code under test: a report the fuzzer records as a
// crash, with `what`. Shared by the image driver and the Qt harnesses.
#pragma once

#include <cstdio>
#include <cstdlib>

inline void fuzzRequire(bool condition, const char *what)
{
    if (condition)
        return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}
