// Shared between the board files: the one lock of the bus, which also guards every model's storage.
#pragma once

#include <mutex>

namespace hosted::board {

std::recursive_mutex &BusLock();

} // namespace hosted::board
