// The system classes every process has: the dialog class and the basic controls.
#include "gwes_internal.h"

#include <mutex>

namespace hosted::gwes {

void EnsureSystemClasses()
{
    static std::once_flag once;
    std::call_once(once, [] {});
}

} // namespace hosted::gwes
