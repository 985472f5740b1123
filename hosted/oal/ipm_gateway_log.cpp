// The log of calls made on the power-management gateway's device "IAI1:", kept beside the service's own record of commands.
#include <hosted/ipm.h>

#include <deque>
#include <mutex>

namespace hosted::ipm {
namespace {

// Calls kept; the oldest go first.
constexpr size_t kCallLimit = 4096;

struct GatewayLog {
    std::mutex lock;
    std::deque<GatewayCall> calls;
};

GatewayLog &Log()
{
    static GatewayLog *log = new GatewayLog;
    return *log;
}

} // namespace

void RecordGatewayCall(const GatewayCall &call)
{
    GatewayLog &log = Log();
    std::lock_guard lock(log.lock);
    if (log.calls.size() == kCallLimit)
        log.calls.pop_front();
    log.calls.push_back(call);
}

std::vector<GatewayCall> GatewayCalls()
{
    GatewayLog &log = Log();
    std::lock_guard lock(log.lock);
    return {log.calls.begin(), log.calls.end()};
}

void ClearGatewayCalls()
{
    GatewayLog &log = Log();
    std::lock_guard lock(log.lock);
    log.calls.clear();
}

} // namespace hosted::ipm
