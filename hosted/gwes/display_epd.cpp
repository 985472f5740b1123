// The display driver's electronic-paper panel: the information record with a frame buffer the driver owns, panel updates recorded with the buffer's CRC-32, the update wait and the finish.
#include "display_internal.h"

#include <algorithm>
#include <array>

namespace hosted::display {
namespace {

// The driver's panel escape numbers.
constexpr int kGetInfo = 100100;
constexpr int kWaitUpdate = 0x200101;
constexpr int kFinish = 0x200103;
constexpr int kStartUpdate = 0x200104;

constexpr uint32_t kDefaultDimension1 = 600;
constexpr uint32_t kDefaultDimension2 = 800;
// A larger panel has no frame buffer here, so a test may describe one.
constexpr size_t kMaxFrameBytes = 64u << 20;

struct Panel {
    uint32_t dimension1 = kDefaultDimension1;
    uint32_t dimension2 = kDefaultDimension2;
    // Sized to the default 600 × 800 dimensions, one byte per cell, so 480000 bytes; SetEpdPanel
    // and ResetEpd keep the buffer's size in step with the two dimensions.
    std::vector<uint8_t> frame = std::vector<uint8_t>(size_t{kDefaultDimension1} * kDefaultDimension2);
    // When set, GetInfo reports a null frame buffer even though the frame keeps its bytes.
    bool nullFrame = false;
};

Panel &ThePanel()
{
    static Panel panel;
    return panel;
}

int OnGetInfo(EscapeCall &call)
{
    // The escape takes no input and exactly one EpdInfo of output; any other sizes fail with
    // kBadCall.
    if (!Fits(call, 0, sizeof(EpdInfo))) {
        return kBadCall;
    }
    Panel &panel = ThePanel();
    EpdInfo info{};
    // The caller gets a pointer straight into the driver's vector and draws into it; a later
    // SetEpdPanel or ResetEpd may move or empty that storage.
    info.frameBuffer = panel.nullFrame || panel.frame.empty() ? nullptr : panel.frame.data();
    info.dimension1 = panel.dimension1;
    info.dimension2 = panel.dimension2;
    return WriteOutput(call, &info, sizeof info) ? 1 : kBadCall;
}

int OnStartUpdate(EscapeCall &call)
{
    if (!Fits(call, 0, 0)) {
        return kBadCall;
    }
    // The CRC is taken when the update starts and kept in this call's trace record, so a test can
    // tell which picture the panel was given.
    call.record.frameCrc = Crc32(ThePanel().frame);
    return 1;
}

// The panel is drawn at once here, so the wait never waits.
int OnWaitUpdate(EscapeCall &call)
{
    // One 32-bit input word is required but its value is not read.
    return Fits(call, sizeof(uint32_t), 0) ? 1 : kBadCall;
}

int OnFinish(EscapeCall &call)
{
    return Fits(call, 0, 0) ? 1 : kBadCall;
}

constexpr EscapeEntry kEpdEscapes[] = {
    {kGetInfo, OnGetInfo},
    {kStartUpdate, OnStartUpdate},
    {kWaitUpdate, OnWaitUpdate},
    {kFinish, OnFinish},
};

std::array<uint32_t, 256> MakeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) {
            // One bit per step: shift right, and fold in the polynomial when the bit shifted out
            // was set.
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[i] = c;
    }
    return table;
}

} // namespace

std::span<const EscapeEntry> EpdEscapes()
{
    return kEpdEscapes;
}

void ResetEpd()
{
    // Called from Reset() under DriverLock(); brings back the default dimensions and a zeroed
    // frame.
    ThePanel() = Panel{};
}

uint32_t Crc32(std::span<const uint8_t> bytes)
{
    // Built once, on the first call.
    static const std::array<uint32_t, 256> table = MakeCrcTable();
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : bytes) {
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    }
    // With the all-ones start and this final inversion, empty input gives 0: 0xFFFFFFFF ^
    // 0xFFFFFFFF.
    return crc ^ 0xFFFFFFFFu;
}

// ---------------------------------------------------------------------------
// Test handle
// ---------------------------------------------------------------------------

void SetEpdPanel(uint32_t dimension1, uint32_t dimension2)
{
    std::lock_guard guard(DriverLock());
    Panel &panel = ThePanel();
    panel.dimension1 = dimension1;
    panel.dimension2 = dimension2;
    size_t bytes = size_t{dimension1} * dimension2;
    // For example, 600 × 800 gives 480000 bytes and a zeroed frame; past 64 MiB the frame is
    // empty, so GetInfo reports a null buffer and StartUpdate records the CRC of no bytes, 0.
    panel.frame.assign(bytes <= kMaxFrameBytes ? bytes : 0, 0);
}

std::vector<uint8_t> EpdFrameBuffer()
{
    std::lock_guard guard(DriverLock());
    return ThePanel().frame;
}

void SetEpdFrameBuffer(std::span<const uint8_t> picture)
{
    std::lock_guard guard(DriverLock());
    std::vector<uint8_t> &frame = ThePanel().frame;
    // Only the bytes both hold are copied: a shorter picture leaves the frame's tail as it was, a
    // longer one is cut off.
    std::copy_n(picture.begin(), std::min(picture.size(), frame.size()), frame.begin());
}

void SetEpdNullFrameBuffer(bool null)
{
    std::lock_guard guard(DriverLock());
    ThePanel().nullFrame = null;
}

} // namespace hosted::display
