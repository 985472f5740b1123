// System flags of the core library: numbered yes/no settings that components query (CeGetSystemFlag) and tests or the virtual module set.
#include <pkfuncs.h>

#include <hosted/sysflags.h>

#include <map>
#include <mutex>

namespace hosted {

namespace {

struct State {
    std::mutex lock;
    std::map<DWORD, DWORD> flags;
};

State &S()
{
    static State *state = new State;
    return *state;
}

} // namespace

void SetSystemFlag(DWORD flag, DWORD value)
{
    std::lock_guard lock(S().lock);
    S().flags[flag] = value;
}

} // namespace hosted

extern "C" DWORD CeGetSystemFlag(DWORD dwFlag)
{
    using namespace hosted;
    std::lock_guard lock(S().lock);
    auto it = S().flags.find(dwFlag);
    return it == S().flags.end() ? 0 : it->second;
}
