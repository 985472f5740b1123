// Hosted threads: the calling thread's identity and hooks run at the start and end of platform threads.
#pragma once

#include <wintypes.h>

#include <functional>

namespace hosted {

// The calling thread's id (what GetCurrentThreadId returns).  Every thread
// gets one, including threads the platform did not create.  Ids are never 0.
DWORD CurrentThreadId();

// Hooks run on every thread made by CreateThread: with attach true in the
// new thread before its start routine, with attach false after it returns
// or calls ExitThread.  Hooks run in the order added; the returned id
// removes the hook again.
using ThreadHook = std::function<void(bool attach)>;
int AddThreadHook(ThreadHook hook);
void RemoveThreadHook(int id);

} // namespace hosted
