// Model of the MFPR block: 16-bit pad registers in 32-bit slots, stored as written.
#include "mfpr_model.h"

namespace hosted::board {

namespace {
// Wired at the MFPR row of the standard module.
const StandardModel g_standard{"MFPR", [] { return std::make_shared<MfprModel>(); }};
} // namespace

void MfprModel::Write(uint32_t offset, uint32_t value, unsigned width)
{
    Poke(offset, value, width);
    // The upper half of each pad register is reserved: it keeps reading 0.
    uint32_t word = offset & ~3u;
    Poke(word, Peek(word) & mfpr::kPadMask);
}

} // namespace hosted::board
