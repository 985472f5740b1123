// Built-in defaults of the sanitizer runtimes, which work around faults of the
// runtimes themselves with the libraries the loader maps (dlopen) and their
// thread-local storage.  The runtime asks for them at start (a shared runtime
// finds them among the executable's exported symbols), so a direct run, ctest
// and CI all get them; options and suppressions given in the environment
// (ASAN_OPTIONS, TSAN_OPTIONS) are read after them and add to them.

#define PXA_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used))

#if defined(PXA_ASAN_DEFAULTS)
// The __tls_get_addr interceptor of the AddressSanitizer runtimes of GCC 12
// and clang 14 guesses the extent of a thread's block of a loaded library's
// thread-local data from its address: a block that starts 16 bytes past a page
// boundary is taken for one with glibc 2.19's header in front, and the
// "header" (here the allocator's own chunk header) gives a bogus start and
// size.  LeakSanitizer's tracer scans that range at exit and dies of SIGSEGV
// ("Tracer caught signal 11").  Without the interceptor the blocks are still
// heap blocks reached from each thread's vector of them, so what they point
// to is not reported as leaked.
PXA_SANITIZER_HOOK const char *__asan_default_options()
{
    return "intercept_tls_get_addr=0";
}
#endif

#if defined(PXA_TSAN_DEFAULTS)
// glibc frees a finished thread's blocks of loaded libraries' thread-local
// data in _dl_deallocate_tls when it releases the thread's cached stack,
// which its own lock on the stack cache orders after the thread's end.  The
// ThreadSanitizer runtime of GCC 12 does not see that lock, so it reports the
// free as a race with the finished thread's allocation of the block
// (allocate_dtv_entry, at a loaded library's first use of its thread-local
// data) or its use of it.  Only reports with that glibc frame are suppressed.
PXA_SANITIZER_HOOK const char *__tsan_default_suppressions()
{
    return "race:_dl_deallocate_tls\n";
}
#endif
