#pragma once

// Counts, on the calling thread only and only while a Probe lives, every heap request (the
// global operator new, malloc and its relatives) and every attempt to take a lock (pthread
// mutexes, read-write locks, spin locks, semaphores). Other threads and other tests are not
// affected: the counting hooks forward everything and count nothing outside a Probe.
class RealtimeProbe
{
public:
    RealtimeProbe();
    ~RealtimeProbe();

    int allocations() const noexcept;
    int locks() const noexcept;

private:
    RealtimeProbe* previous;
    int allocationCount = 0, lockCount = 0;

    friend struct RealtimeProbeHooks;

    RealtimeProbe (const RealtimeProbe&) = delete;
    RealtimeProbe& operator= (const RealtimeProbe&) = delete;
};
