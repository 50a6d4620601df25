// The degree of parallelism: how many workers may count at the same moment. It is set
// once at start-up; workers hold a permit only while they count. Thread-safe.
#pragma once

namespace count {

// Sets how many permits exist, at least 1. Meant to be called before workers start.
void SetParallelism(int n);

// Returns the degree of parallelism currently set (1 until SetParallelism is called).
int Parallelism();

// Blocks until a permit is free and takes it.
void AcquirePermit();

// Returns a permit taken by AcquirePermit.
void ReleasePermit();

}  // namespace count
