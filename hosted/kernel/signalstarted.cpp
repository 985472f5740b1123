// SignalStarted: the start-up sequence's launch report, recorded in the peer trace.
#include <winbase.h>

#include <hosted/peertrace.h>

extern "C" void SignalStarted(DWORD dw)
{
    hosted::peers::TraceF("kernel", "SignalStarted %u", dw);
}
