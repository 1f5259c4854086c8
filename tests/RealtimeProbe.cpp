/*
 * Counts the heap allocations and lock calls a thread makes while a RealtimeProbe is alive on it.
 * The constructor puts the probe in the thread-local activeProbe and the destructor puts the
 * previous one back, so probes nest, and must be destroyed in reverse order on the thread that
 * made them. Allocator replacements, or the sanitizer's hook, and the lock wrappers report to
 * RealtimeProbeHooks, which adds to the innermost probe; an outer probe doesn't see what is
 * counted during an inner one.
 */
#include "RealtimeProbe.h"
#include "AddressSanitizer.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

// The hooks replace the allocator's and the lock functions' entry points for the whole test
// executable (and the libraries it loads), forwarding to glibc's own implementations. Under
// AddressSanitizer the allocator must stay the sanitizer's, which reports every allocation to a
// hook instead.
#ifdef VOSTREL_ASAN
 #include <sanitizer/allocator_interface.h>
#else
// The replacements below must forward to these names: calling malloc from inside our own malloc
// would recurse without end.
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);
}
#endif

namespace
{
    // Per thread, so work on other threads isn't charged to the probe. The null initialiser is a
    // constant, so allocations made before main can already read it.
    thread_local RealtimeProbe* activeProbe = nullptr;
}

struct RealtimeProbeHooks
{
    // Runs inside malloc itself, so it must neither allocate nor throw; an allocation here would
    // re-enter it.
    static void allocation() noexcept
    {
        if (auto* p = activeProbe)
            ++p->allocationCount;
    }

    static void lock() noexcept
    {
        if (auto* p = activeProbe)
            ++p->lockCount;
    }
};

// The initialiser saves the outer probe before the body overwrites activeProbe.
RealtimeProbe::RealtimeProbe() : previous (activeProbe)   { activeProbe = this; }
RealtimeProbe::~RealtimeProbe()                            { activeProbe = previous; }
int RealtimeProbe::allocations() const noexcept            { return allocationCount; }
int RealtimeProbe::locks() const noexcept                  { return lockCount; }

//==============================================================================
#ifdef VOSTREL_ASAN
namespace
{
    // The variable exists so that the installation runs during static initialisation. The second
    // hook is empty because frees aren't counted, as in the other branch.
    [[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (
        [] (const volatile void*, size_t) { RealtimeProbeHooks::allocation(); },
        [] (const volatile void*) {});
}
#else
extern "C"
{
    void* malloc (size_t size) noexcept                      { RealtimeProbeHooks::allocation(); return __libc_malloc (size); }
    void* calloc (size_t count, size_t size) noexcept        { RealtimeProbeHooks::allocation(); return __libc_calloc (count, size); }
    // Counted on every call, even when the block shrinks or stays in place.
    void* realloc (void* ptr, size_t size) noexcept          { RealtimeProbeHooks::allocation(); return __libc_realloc (ptr, size); }
    void* memalign (size_t align, size_t size) noexcept      { RealtimeProbeHooks::allocation(); return __libc_memalign (align, size); }
    void* aligned_alloc (size_t align, size_t size) noexcept { RealtimeProbeHooks::allocation(); return __libc_memalign (align, size); }
    void free (void* ptr) noexcept                           { __libc_free (ptr); }

    int posix_memalign (void** result, size_t align, size_t size) noexcept
    {
        // Counted before the attempt, so a request that fails is included.
        RealtimeProbeHooks::allocation();

        if (auto* p = __libc_memalign (align, size))
        {
            *result = p;
            return 0;
        }

        // Reports failure through the return value, as POSIX requires, and leaves *result
        // untouched.
        return ENOMEM;
    }
}

//==============================================================================
namespace
{
    void* allocateOrThrow (std::size_t size)
    {
        // malloc (0) may return null, which would look like exhausted memory, while new must
        // return a non-null pointer for size 0; hence at least one byte. The call reaches the
        // malloc above, which does the counting, so one new counts once.
        if (auto* p = malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    void* allocateAligned (std::size_t size, std::align_val_t align)
    {
        // The same one-byte minimum applies here, and memalign does the counting.
        if (auto* p = memalign ((size_t) align, size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }
}

// These forms take their memory from malloc or memalign, so every delete below can hand it to
// free.
void* operator new (std::size_t size)                                           { return allocateOrThrow (size); }
void* operator new[] (std::size_t size)                                         { return allocateOrThrow (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept           { return malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept         { return malloc (size == 0 ? 1 : size); }
void* operator new (std::size_t size, std::align_val_t align)                   { return allocateAligned (size, align); }
void* operator new[] (std::size_t size, std::align_val_t align)                 { return allocateAligned (size, align); }
void operator delete (void* p) noexcept                                         { free (p); }
void operator delete[] (void* p) noexcept                                       { free (p); }
void operator delete (void* p, std::size_t) noexcept                            { free (p); }
void operator delete[] (void* p, std::size_t) noexcept                          { free (p); }
// The alignment can be ignored, since glibc's free also accepts blocks from memalign.
void operator delete (void* p, std::align_val_t) noexcept                       { free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept                     { free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept          { free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept        { free (p); }
#endif

//==============================================================================
namespace
{
    template <typename Function>
    Function next (const char* name) noexcept
    {
        // Resolved on first use: glibc's own lock functions stand behind ours in the lookup.
        return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
    }
}

// Declared without noexcept: the semaphore waits are cancellation points, which unwind through them.
#define VOSTREL_COUNTED_LOCK(name, Arg)                                                 \
    extern "C" int name (Arg* object)                                                   \
    {                                                                                   \
        using Function = int (*) (Arg*);                                                \
        static std::atomic<Function> real { nullptr };                                 \
        auto f = real.load (std::memory_order_acquire);                                 \
        if (f == nullptr)                                                               \
            real.store (f = next<Function> (#name), std::memory_order_release);         \
        RealtimeProbeHooks::lock();                                                     \
        return f (object);                                                              \
    }

// Each wrapper looks up the real function on its first call; threads racing there store the same
// pointer. It counts before forwarding, so a try that finds the lock taken counts like one that
// succeeds. The macro fits functions with a single pointer argument and an int result.
VOSTREL_COUNTED_LOCK (pthread_mutex_lock, pthread_mutex_t)
VOSTREL_COUNTED_LOCK (pthread_mutex_trylock, pthread_mutex_t)
VOSTREL_COUNTED_LOCK (pthread_rwlock_rdlock, pthread_rwlock_t)
VOSTREL_COUNTED_LOCK (pthread_rwlock_wrlock, pthread_rwlock_t)
VOSTREL_COUNTED_LOCK (pthread_rwlock_tryrdlock, pthread_rwlock_t)
VOSTREL_COUNTED_LOCK (pthread_rwlock_trywrlock, pthread_rwlock_t)
VOSTREL_COUNTED_LOCK (pthread_spin_lock, pthread_spinlock_t)
VOSTREL_COUNTED_LOCK (pthread_spin_trylock, pthread_spinlock_t)
VOSTREL_COUNTED_LOCK (sem_wait, sem_t)
VOSTREL_COUNTED_LOCK (sem_trywait, sem_t)
