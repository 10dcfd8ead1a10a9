// The engine behind the library's C interface, for the tests and benchmarks
// that pick a kernel of their own.
#pragma once

#include "engine/kernels.h"

// Runs job on up to jobs threads (0: all cores) with kernel, each thread in the
// program's floating-point modes; the calling thread's modes come back at the
// end. Every NaN written becomes BSWITCH_NAN_BITS. Results do not depend on jobs.
void run_engine(const KernelJob& job, int jobs, Kernel kernel);
