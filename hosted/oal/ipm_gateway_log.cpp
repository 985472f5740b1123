// The log of calls made on the power-management gateway's device "IAI1:", kept beside the service's own record of commands.
#include <hosted/ipm.h>
#include <hosted/records.h>

#include <mutex>

namespace hosted::ipm {
namespace {

struct GatewayLog {
    std::mutex lock;
    RecentRecords<GatewayCall, 4096> calls; // the oldest go first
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
