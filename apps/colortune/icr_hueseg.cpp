// The hue-segment table builder: a record's ten segments scaled by its saturation and expanded to the unit's fourteen, with flesh-tone protection.
#include "icr_engine_internal.h"

namespace {

// Scaled gains are capped at 255 so they fit the byte each gain is written into.
constexpr INT32 kMaxGain = 255;

// Record boundaries from kFleshFirst up to kFleshEnd - 1 are replaced by the
// flesh-tone segments.
constexpr INT32 kFleshFirst = 105;
// With protection on, record boundaries from 105 to 155 are dropped.
constexpr INT32 kFleshEnd = 156;
constexpr int kFleshSegments = 4;

// Each flesh-tone gain is (s x w + 64 x (256 - w) + 128) >> 8: the outer two
// follow the saturation gain s with weight 56, the inner two barely (1).
struct FleshSegment {
    INT32 bound;
    INT32 shift;
    INT32 weight;
};
// FleshGain at neutral s = 64 gives 64 for either weight. At s = 255, weight 56 gives 27208 >> 8 =
// 106, and weight 1 gives 65.
constexpr FleshSegment kFleshTone[kFleshSegments] = {{105, 18, 56}, {120, 22, 1}, {140, 8, 1}, {155, 12, 56}};

INT32 FleshGain(INT32 s, INT32 weight)
{
    return (s * weight + 64 * (256 - weight) + 128) >> 8;
}

class Builder {
public:
    Builder(const IcrViewModeRecord *record, IcrHueSegments *out) : record_(record), out_(out)
    {
        // Saturation -127, 0 and 128 map to gains 0, 64 and 255. The cast truncates, so saturation
        // 64 gives 64 + 95.5, which becomes 159.
        s_ = static_cast<INT32>(IcrMapRange(-127, 128, 0, static_cast<FLOAT>(record->saturation), 0, 255, 64));
    }

    void CopyRecordEntry(int n, int j)
    {
        out_->bound[n] = record_->hueBound[j];
        out_->shift[n] = record_->hueShift[j];
        // The gain is multiplied by s / 64 with rounding. Gain 64 with s = 159 gives (10176 + 32)
        // >> 6 = 159.
        INT32 gain = (record_->hueGain[j] * s_ + 32) >> 6;
        out_->gain[n] = gain > kMaxGain ? kMaxGain : gain;
    }

    void CopyPrevious(int n)
    {
        out_->bound[n] = out_->bound[n - 1];
        out_->shift[n] = out_->shift[n - 1];
        out_->gain[n] = out_->gain[n - 1];
    }

    void InsertFleshTone(int n)
    {
        for (int k = 0; k < kFleshSegments; ++k) {
            out_->bound[n + k] = kFleshTone[k].bound;
            out_->shift[n + k] = kFleshTone[k].shift;
            out_->gain[n + k] = FleshGain(s_, kFleshTone[k].weight);
        }
    }

    void Build()
    {
        int n = 0;
        // Without protection, the ten record entries fill slots 0 to 9 in order.
        if (!record_->fleshTone) {
            for (; n < ICR_RECORD_SEGMENTS; ++n) {
                CopyRecordEntry(n, n);
            }
        } else {
            // Entries are copied up to the first boundary at 105 or more. n stops at 10 at most,
            // so the four flesh slots end by index 13.
            for (; n < ICR_RECORD_SEGMENTS && record_->hueBound[n] < kFleshFirst; ++n) {
                CopyRecordEntry(n, n);
            }
            InsertFleshTone(n);
            int j = n;
            // Record entries are skipped up to the first boundary of 156 or more. Bounds
            // 0,30,60,90,120,150,180,… fill slots 0 to 3, put flesh in slots 4 to 7, skip 120 and
            // 150, and copy from 180 into slot 8.
            while (j < ICR_RECORD_SEGMENTS && record_->hueBound[j] < kFleshEnd) {
                ++j;
            }
            for (n += kFleshSegments; j < ICR_RECORD_SEGMENTS; ++n, ++j) {
                CopyRecordEntry(n, j);
            }
        }
        // Unused slots repeat the last entry written. At least four entries always come before
        // this loop.
        for (; n < ICR_SEGMENTS; ++n) {
            CopyPrevious(n);
        }
    }

private:
    const IcrViewModeRecord *record_;
    IcrHueSegments *out_;
    INT32 s_; // saturation gain, 64 neutral
};

} // namespace

void IcrHueSegmentsFromRecord(const IcrViewModeRecord *record, IcrHueSegments *segments)
{
    Builder(record, segments).Build();
}

IcrResult IcrBuildHueSegments(IcrContext *context)
{
    IcrHueSegments segments;
    // Uses the current slot's record.
    IcrHueSegmentsFromRecord(&context->slots[context->mode], &segments);
    IcrModel *model = &context->model;
    DWORD instance = context->instance;
    // Three passes: bounds, then shifts, then gains. A refused step returns before the commit,
    // leaving the shadow partly updated and uncommitted.
    for (DWORD i = 0; i < ICR_SEGMENTS; ++i) {
        ICR_STEP(IcrHueBoundSet(model, instance, i, static_cast<WORD>(segments.bound[i])));
    }
    for (DWORD i = 0; i < ICR_SEGMENTS; ++i) {
        ICR_STEP(IcrHueShiftSet(model, instance, i, static_cast<BYTE>(segments.shift[i])));
    }
    for (DWORD i = 0; i < ICR_SEGMENTS; ++i) {
        ICR_STEP(IcrHueGainSet(model, instance, i, static_cast<BYTE>(segments.gain[i])));
    }
    return IcrMapStatus(IcrHueCommit(model, instance));
}
