// The colour engine's OS layer: heap, instance test, the register-id table, block and register transfers, and the ICR escape wrappers.
#include "icr_os.h"

#include <hosted/process.h>

#include <array>
#include <cstdlib>
#include <new>
#include <set>

// ---------------------------------------------------------------------------
// Register ids
// ---------------------------------------------------------------------------

namespace {

// Positions of the table that name no register, as inclusive ranges.
struct PositionRange {
    WORD first;
    WORD last;
};
constexpr PositionRange kHoles[] = {
    {18, 19},   {23, 23},   {27, 27},   {31, 32},   {50, 51},   {55, 55},   {59, 59},
    {63, 159},  {173, 173}, {214, 255}, {257, 257}, {315, 315}, {337, 337}, {395, 395},
    {434, 435}, {439, 439}, {443, 443}, {447, 447}, {466, 467}, {471, 471}, {475, 475},
    {479, 479},
};

constexpr bool IsHole(DWORD position)
{
    for (const PositionRange &hole : kHoles) {
        if (position >= hole.first && position <= hole.last) {
            return true;
        }
    }
    return false;
}

// The driver numbers its registers 0..318 in offset order, skipping the
// hole id itself.
constexpr std::array<WORD, ICR_REG_ID_COUNT> MakeRegIds()
{
    std::array<WORD, ICR_REG_ID_COUNT> ids{};
    WORD next = 0;
    for (DWORD position = 0; position < ICR_REG_ID_COUNT; ++position) {
        if (IsHole(position)) {
            ids[position] = ICR_REG_ID_HOLE;
            continue;
        }
        if (next == ICR_REG_ID_HOLE) {
            ++next;
        }
        ids[position] = next++;
    }
    return ids;
}

static_assert(MakeRegIds()[ICR_REG_ID_COUNT - 1] == 318);

// Blocks the block write knows, with the table position of their first id.
struct BlockBase {
    WORD offset;
    WORD position;
};
constexpr BlockBase kBlockBases[] = {
    {0x400, 0},   // colour-space conversion
    {0x800, 256}, // hue segments
    {0x8A0, 416}, // colour-adjust matrix
    {0x8E0, 480}, // colour-adjust control byte
};

// Would count bytes from position stay inside the table (one id per 32-bit
// register)?
bool IdsFit(DWORD position, DWORD count)
{
    return position < ICR_REG_ID_COUNT && (count + 3) / 4 <= ICR_REG_ID_COUNT - position;
}

// The screen's device context, obtained by the first open.
HDC gDc = nullptr;

// The blocks a process holds.  What it still holds when it ends goes with
// it, as a process heap does: a program that never closes its engine leaves
// nothing behind.
struct ProcessHeap {
    std::set<PVOID> blocks;

    ProcessHeap() = default;
    ProcessHeap(const ProcessHeap &) = delete;
    ProcessHeap &operator=(const ProcessHeap &) = delete;
    ~ProcessHeap()
    {
        for (PVOID block : blocks) {
            std::free(block);
        }
    }
};

hosted::ProcessLocal<ProcessHeap> gHeap;

DWORD SendRegs(int escape, DWORD handle, const IcrRegList *list)
{
    if (!gDc || handle == 0 || !list || !list->ids || !list->values || list->count == 0) {
        return ICR_DRV_NO_CONTEXT;
    }
    IcrRegTransfer transfer = {handle, list->ids, list->values, list->count};
    DWORD status = 0;
    if (ExtEscape(gDc, escape, sizeof transfer, reinterpret_cast<LPCSTR>(&transfer), sizeof status,
                  reinterpret_cast<LPSTR>(&status)) <= 0) {
        return ICR_DRV_ESCAPE_FAILED;
    }
    return status;
}

// One escape for the register at the block's offset.
WORD RegTransfer(int escape, DWORD handle, const IcrBlockRef *ref, DWORD count)
{
    if (ref->offset < ICR_REG_BASE) {
        return ICR_XFER_FAILED;
    }
    DWORD position = (ref->offset - ICR_REG_BASE) / 4;
    if (!IdsFit(position, count)) {
        return ICR_XFER_FAILED;
    }
    IcrRegList list = {&IcrRegIdTable[position], ref->data, count};
    return SendRegs(escape, handle, &list) == ICR_DRV_DONE ? ICR_XFER_DONE : ICR_XFER_FAILED;
}

} // namespace

constinit const std::array<WORD, ICR_REG_ID_COUNT> IcrRegIdTable = MakeRegIds();

// ---------------------------------------------------------------------------
// Heap and instances
// ---------------------------------------------------------------------------

PVOID IcrAlloc(DWORD size)
{
    PVOID block = std::malloc(size);
    if (!block) {
        return nullptr;
    }
    try {
        gHeap->blocks.insert(block);
    } catch (const std::bad_alloc &) {
        std::free(block);
        return nullptr;
    }
    return block;
}

// A block the calling process did not allocate is left to its own process.
void IcrFree(PVOID block)
{
    if (block && gHeap->blocks.erase(block)) {
        std::free(block);
    }
}

BOOL IcrInstanceValid(DWORD instance)
{
    return instance == 0;
}

// ---------------------------------------------------------------------------
// Block and register transfers
// ---------------------------------------------------------------------------

WORD IcrBlockWrite(DWORD handle, const IcrBlockRef *block)
{
    for (const BlockBase &base : kBlockBases) {
        if (base.offset == block->offset) {
            if (!IdsFit(base.position, block->length)) {
                return ICR_XFER_FAILED;
            }
            IcrRegList list = {&IcrRegIdTable[base.position], block->data, block->length};
            return IcrDrvWriteRegs(handle, &list) == ICR_DRV_DONE ? ICR_XFER_DONE : ICR_XFER_FAILED;
        }
    }
    return ICR_XFER_FAILED;
}

WORD IcrRegWrite(DWORD handle, const IcrBlockRef *reg)
{
    return RegTransfer(ICR_ESC_WRITE_REGS, handle, reg, 1);
}

WORD IcrRegRead(DWORD handle, const IcrBlockRef *reg)
{
    return RegTransfer(ICR_ESC_READ_REGS, handle, reg, 1);
}

WORD IcrBlockRead(DWORD handle, const IcrBlockRef *block)
{
    return RegTransfer(ICR_ESC_READ_REGS, handle, block, block->length);
}

// ---------------------------------------------------------------------------
// Escape wrappers
// ---------------------------------------------------------------------------

DWORD IcrDrvOpen(DWORD openValue)
{
    if (!gDc) {
        gDc = GetDC(nullptr);
        if (!gDc) {
            return 0;
        }
    }
    DWORD handle = 0;
    if (ExtEscape(gDc, ICR_ESC_OPEN, sizeof openValue, reinterpret_cast<LPCSTR>(&openValue), sizeof handle,
                  reinterpret_cast<LPSTR>(&handle)) <= 0) {
        return 0;
    }
    return handle;
}

void IcrDrvClose(DWORD handle)
{
    if (gDc) {
        ExtEscape(gDc, ICR_ESC_CLOSE, sizeof handle, reinterpret_cast<LPCSTR>(&handle), 0, nullptr);
    }
}

DWORD IcrDrvWriteRegs(DWORD handle, const IcrRegList *list)
{
    return SendRegs(ICR_ESC_WRITE_REGS, handle, list);
}

DWORD IcrDrvReadRegs(DWORD handle, const IcrRegList *list)
{
    return SendRegs(ICR_ESC_READ_REGS, handle, list);
}

DWORD IcrDrvProcess(DWORD handle, const IcrSurfaceDesc *src, const IcrDestDesc *dst, DWORD *results)
{
    if (!gDc) {
        return ICR_DRV_NO_CONTEXT;
    }
    if (handle == 0 || !src || !dst || src->address == 0 || src->width == 0 || src->height == 0 ||
        dst->surface.address == 0 || dst->surface.width == 0 || dst->surface.height == 0) {
        return ICR_DRV_BAD_ARGUMENT;
    }
    IcrProcessRequest request = {};
    request.handle = handle;
    request.srcAddress = src->address;
    request.srcSize = src->width | static_cast<DWORD>(src->height) << 16;
    request.srcFlag = src->flag;
    request.dstAddress = dst->surface.address;
    request.dstSize = dst->surface.width | static_cast<DWORD>(dst->surface.height) << 16;
    request.dstPosition = dst->x | static_cast<DWORD>(dst->y) << 16;
    request.srcSizeAgain = request.srcSize;
    request.dstFlag = dst->surface.flag;
    DWORD status = 0;
    if (ExtEscape(gDc, ICR_ESC_PROCESS, sizeof request, reinterpret_cast<LPCSTR>(&request), sizeof status,
                  reinterpret_cast<LPSTR>(&status)) <= 0) {
        return ICR_DRV_ESCAPE_FAILED;
    }
    if (status == ICR_DRV_DONE && results) {
        results[0] = request.result[0];
        results[1] = request.result[1];
    }
    return status;
}

DWORD IcrDrvControl(DWORD handle, DWORD value1, DWORD value2, PVOID pointer)
{
    if (!gDc) {
        return ICR_DRV_NO_CONTEXT;
    }
    if (handle == 0 || (value1 == 0 && value2 == 0)) {
        return ICR_DRV_BAD_ARGUMENT;
    }
    IcrControlRecord record = {handle, 0, value1, value2, pointer, 0};
    DWORD status = 0;
    if (ExtEscape(gDc, ICR_ESC_CONTROL, sizeof record, reinterpret_cast<LPCSTR>(&record), sizeof status,
                  reinterpret_cast<LPSTR>(&status)) <= 0) {
        return ICR_DRV_ESCAPE_FAILED;
    }
    return status;
}
