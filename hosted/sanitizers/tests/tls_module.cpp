// A library with thread-local data, which the defaults' test loads (dlopen):
// each thread's first use allocates its block of the data, as the first use
// of a ProcessLocal in a library the loader maps does.

namespace {
thread_local int data;
}

// The calling thread's data: the start of its block.
extern "C" __attribute__((visibility("default"))) int *ThreadLocalData()
{
    return &data;
}
