// cpldkeys key translation: one table of settings and key scripts, each with the exact key events sent and the named events signalled.
#include "kbd_test_support.h"

#include <hosted/oal.h>
#include <hosted/powermgr.h>

using namespace kbdtest;

namespace {

enum class Op {
    Press,      // press the key, then let the driver settle
    Release,    // release the key, then let the driver settle
    PressNow,   // press the key and go on at once
    Suspend,    // the power manager suspends the system
    Resume,     // ... and resumes it, the key interrupt being the wake source
    UntilEvents, // run the driver until that many key events are recorded
    Gate,       // the answer of the power-key gate
};

struct Step {
    Op op;
    unsigned arg = 0;
};

Step P(unsigned key) { return {Op::Press, key}; }
Step R(unsigned key) { return {Op::Release, key}; }

// A cycle of pressing and releasing a key.
std::vector<Step> Cycle(unsigned key) { return {P(key), R(key)}; }

std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts)
{
    std::vector<Step> all;
    for (const auto &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct KeyCase {
    const char *name;
    std::string settings; // value lines of the settings key
    std::vector<Step> steps;
    std::vector<KeyEvent> events;
    uint64_t backlightSets; // "TurnBackLightOn", always with data 1
    uint64_t shiftSets;     // "KeyBoardShiftEvent"
};

constexpr DWORD kSilent = KEYEVENTF_SILENT;
constexpr DWORD kUp = KEYEVENTF_KEYUP;

// Maps for the shift cases: key 1 the special key, key 2 VK_LEFT unshifted
// and VK_UP shifted.
std::string Maps(const char *key1)
{
    return std::string("\"KeyMap\"=hex:") + key1 + ",25\n\"KeyMap2\"=hex:" + key1 + ",26\n";
}

const KeyCase kCases[] = {
    {"Defaults", "", Cycle(1), {Down(VK_PRIOR, 0), Up(VK_PRIOR, 0)}, 1, 0},
    {"DefaultMapBothWays", "",
     Join({Cycle(2), Cycle(3), Cycle(4), Cycle(5), Cycle(6), Cycle(8)}),
     {Down(VK_LEFT, 1), Up(VK_LEFT, 1), Down(VK_RIGHT, 2), Up(VK_RIGHT, 2), Down(VK_NEXT, 3),
      Up(VK_NEXT, 3), Down(VK_RETURN, 4), Up(VK_RETURN, 4), Down(VK_ESCAPE, 5), Up(VK_ESCAPE, 5)},
     6, 0},
    {"Mute", "\"mute\"=dword:1\n", Cycle(1),
     {Down(VK_PRIOR, 0, kSilent), Up(VK_PRIOR, 0, kUp | kSilent)}, 1, 0},
    // The extra key-up after an alt carries KEYEVENTF_KEYUP alone.
    {"MuteLeftAlt", Maps("E9") + "\"ShiftLevels\"=dword:3\n\"mute\"=dword:1\n",
     Join({Cycle(1), Cycle(1), Cycle(1)}),
     {Down(VK_LCONTROL, 0, kSilent), Up(VK_LCONTROL, 0, kUp | kSilent), Down(VK_LMENU, 0, kSilent),
      Up(VK_LMENU, 0, kUp | kSilent), Up(VK_LMENU, 0, kUp | kSilent), Up(VK_LMENU, 0, kUp)},
     3, 6},
    // The fourth key goes past "MaxKeysActive" 3: every held key goes up,
    // the fourth included, then it goes down; later releases still go up.
    {"HeldKeyLimit", "", {P(1), P(2), P(3), P(4), R(4), R(3), R(2), R(1)},
     {Down(VK_PRIOR, 0), Down(VK_LEFT, 1), Down(VK_RIGHT, 2), Up(VK_PRIOR, 0), Up(VK_LEFT, 1),
      Up(VK_RIGHT, 2), Up(VK_NEXT, 3), Down(VK_NEXT, 3), Up(VK_NEXT, 3), Up(VK_RIGHT, 2),
      Up(VK_LEFT, 1), Up(VK_PRIOR, 0)},
     4, 0},
    // A limit above the held list's places is the list's size less one.
    {"HeldKeyLimitAboveTheList",
     "\"MaxKeysActive\"=dword:20\n\"KeyMap\"=hex:41,42,43,44,45,46,47,48\n",
     {P(1), P(2), P(3), P(4), P(5), P(6), P(7), P(8)},
     {Down(0x41, 0), Down(0x42, 1), Down(0x43, 2), Down(0x44, 3), Down(0x45, 4), Down(0x46, 5),
      Down(0x47, 6), Up(0x41, 0), Up(0x42, 1), Up(0x43, 2), Up(0x44, 3), Up(0x45, 4), Up(0x46, 5),
      Up(0x47, 6), Up(0x48, 7), Down(0x48, 7)},
     8, 0},
    // A release looks through the whole held list: key 6, held sixth,
    // leaves it, so the limit sends the keys still held.
    {"ReleaseFindsAnyHeldKey", "\"MaxKeysActive\"=dword:7\n\"KeyMap\"=hex:41,42,43,44,45,46,47,48\n",
     {P(1), P(2), P(3), P(4), P(5), P(6), P(7), R(6), P(8), P(6)},
     {Down(0x41, 0), Down(0x42, 1), Down(0x43, 2), Down(0x44, 3), Down(0x45, 4), Down(0x46, 5),
      Down(0x47, 6), Up(0x46, 5), Down(0x48, 7), Up(0x41, 0), Up(0x42, 1), Up(0x43, 2),
      Up(0x44, 3), Up(0x45, 4), Up(0x47, 6), Up(0x48, 7), Up(0x46, 5), Down(0x46, 5)},
     9, 0},
    // Sticky shift: the shifted map for the next key, up and down, then off.
    {"StickyShift", Maps("EA"), Join({Cycle(1), Cycle(2), Cycle(2)}),
     {Up(0xEA, 0), Down(VK_UP, 1), Up(VK_UP, 1), Down(VK_LEFT, 1), Up(VK_LEFT, 1)}, 3, 2},
    // Pressed again while pending, the sticky key ends the shift and is sent.
    {"StickyShiftCancelled", Maps("EA"), Join({Cycle(1), Cycle(1), Cycle(2)}),
     {Up(0xEA, 0), Down(0xEA, 0), Up(0xEA, 0), Down(VK_LEFT, 1), Up(VK_LEFT, 1)}, 3, 2},
    // Shift level 1 is the shifted map while held; 2 left control; 3 left
    // alt with its extra key-ups; then shift again.
    {"ShiftLevels3", Maps("E9") + "\"ShiftLevels\"=dword:3\n",
     {P(1), P(2), R(2), R(1), P(1), R(1), P(1), R(1), P(1), P(2), R(2), R(1)},
     {Down(VK_UP, 1), Up(VK_UP, 1), Down(VK_LCONTROL, 0), Up(VK_LCONTROL, 0, kUp),
      Down(VK_LMENU, 0), Up(VK_LMENU, 0), Up(VK_LMENU, 0), Up(VK_LMENU, 0), Down(VK_UP, 1),
      Up(VK_UP, 1)},
     6, 8},
    {"ShiftLevels2", Maps("E9") + "\"ShiftLevels\"=dword:2\n",
     {P(1), P(2), R(2), R(1), P(1), R(1), P(1), R(1), P(1), P(2), R(2), R(1)},
     {Down(VK_UP, 1), Up(VK_UP, 1), Down(VK_LCONTROL, 0), Up(VK_LCONTROL, 0), Down(VK_UP, 1),
      Up(VK_UP, 1)},
     6, 8},
    {"ShiftLevels0", Maps("E9"), {P(1), P(2), R(2), R(1)},
     {Down(VK_LEFT, 1), Up(VK_LEFT, 1)}, 2, 2},
    // A key held while the shift changes is sent again under its new code.
    {"HeldKeyFollowsTheShift", Maps("A0"), {P(2), P(1), R(1), R(2)},
     {Down(VK_LEFT, 1), Up(VK_LEFT, 1), Down(VK_UP, 1), Down(VK_LSHIFT, 0), Up(VK_UP, 1),
      Down(VK_LEFT, 1), Up(VK_LSHIFT, 0), Up(VK_LEFT, 1)},
     2, 0},
    // Alt keys only change the modifier state; generic codes are not sent.
    {"AltAndGenericCodes", "\"KeyMap\"=hex:12,A4,10,11\n", Join({Cycle(1), Cycle(2), Cycle(3), Cycle(4)}),
     {}, 4, 0},
    {"PowerKeyGateClosed", "", Cycle(7), {}, 1, 0},
    {"PowerKeyGateOpen", "", Join({{{Op::Gate, 1}}, Cycle(7)}), {Down(VK_OFF, 6), Up(VK_OFF, 6)}, 1, 0},
    // Resume: the held key goes up, the wake key is dropped, its release
    // falls in the quiet time, and the next key still works.
    {"ResumeIgnoringTheWakeKey", "\"IgnoreWakeKey\"=dword:1\n\"ResumeTimeout\"=dword:50\n",
     {P(2), {Op::Suspend}, {Op::PressNow, 3}, {Op::Resume}, {Op::UntilEvents, 2}, R(3), P(4), R(4)},
     {Down(VK_LEFT, 1), Up(VK_LEFT, 1), Down(VK_NEXT, 3), Up(VK_NEXT, 3)}, 2, 0},
    {"ResumeKeepingTheWakeKey", "",
     {P(2), {Op::Suspend}, {Op::PressNow, 3}, {Op::Resume}, {Op::UntilEvents, 3}, R(3), R(2)},
     {Down(VK_LEFT, 1), Up(VK_LEFT, 1), Down(VK_RIGHT, 2), Up(VK_RIGHT, 2), Up(VK_LEFT, 1)}, 2, 0},
    // The power-key gate holds wherever the power-off code would be sent:
    // a held key sent again under the other map, the key-ups past the
    // held-key limit, and those of a resume.
    {"PowerKeyGateClosedHeldThroughShift", "\"KeyMap\"=hex:A0,25\n\"KeyMap2\"=hex:A0,DF\n",
     Join({{{Op::Gate, 0}}, {P(2), P(1), R(1), R(2)}}),
     {Down(VK_LEFT, 1), Up(VK_LEFT, 1), Down(VK_LSHIFT, 0), Down(VK_LEFT, 1), Up(VK_LSHIFT, 0),
      Up(VK_LEFT, 1)},
     2, 0},
    {"PowerKeyGateOpenHeldThroughShift", "\"KeyMap\"=hex:A0,25\n\"KeyMap2\"=hex:A0,DF\n",
     Join({{{Op::Gate, 1}}, {P(2), P(1), R(1), R(2)}}),
     {Down(VK_LEFT, 1), Up(VK_LEFT, 1), Down(VK_OFF, 1), Down(VK_LSHIFT, 0), Up(VK_OFF, 1),
      Down(VK_LEFT, 1), Up(VK_LSHIFT, 0), Up(VK_LEFT, 1)},
     2, 0},
    {"PowerKeyGateClosedPastTheHeldKeyLimit", "",
     Join({{{Op::Gate, 0}}, {P(7), P(1), P(2), P(3), R(3), R(2), R(1), R(7)}}),
     {Down(VK_PRIOR, 0), Down(VK_LEFT, 1), Up(VK_PRIOR, 0), Up(VK_LEFT, 1), Up(VK_RIGHT, 2),
      Down(VK_RIGHT, 2), Up(VK_RIGHT, 2), Up(VK_LEFT, 1), Up(VK_PRIOR, 0)},
     4, 0},
    {"PowerKeyGateClosedOnResume", "",
     {{Op::Gate, 0}, P(7), {Op::Suspend}, {Op::PressNow, 3}, {Op::Resume}, {Op::UntilEvents, 1},
      R(3), R(7)},
     {Down(VK_RIGHT, 2), Up(VK_RIGHT, 2)}, 2, 0},
};

void PrintTo(const KeyCase &c, std::ostream *os)
{
    *os << c.name;
}

class KeyTable : public KbdTest, public ::testing::WithParamInterface<KeyCase> {
protected:
    void Run(const Step &step)
    {
        switch (step.op) {
        case Op::Press:
            Press(step.arg);
            break;
        case Op::Release:
            Release(step.arg);
            break;
        case Op::PressNow:
            cpld_->Press(step.arg);
            break;
        case Op::Suspend:
            hosted::pm::Suspend();
            break;
        case Op::Resume:
            hosted::pm::Resume(hosted::oal::IrqToSysIntr(kIrq));
            break;
        case Op::UntilEvents:
            RunUntilEvents(step.arg);
            break;
        case Op::Gate:
            hosted::SetSystemFlag(83, step.arg);
            break;
        }
    }
};

TEST_P(KeyTable, SendsExactlyTheseEvents)
{
    const KeyCase &c = GetParam();
    Load(c.settings);
    auto backlight = OpenNamed(u"TurnBackLightOn");
    auto shift = OpenNamed(u"KeyBoardShiftEvent");
    ASSERT_NE(backlight, nullptr);
    ASSERT_NE(shift, nullptr);
    for (const Step &step : c.steps) {
        Run(step);
        if (HasFatalFailure())
            return;
    }
    Settle();
    EXPECT_EQ(hosted::gwes::KeyEvents(), c.events);
    EXPECT_EQ(backlight->SetCount(), c.backlightSets);
    if (c.backlightSets) {
        EXPECT_EQ(backlight->Data(), 1u);
    }
    EXPECT_EQ(shift->SetCount(), c.shiftSets);
    EXPECT_EQ(UnlockedKeyReads(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyTable, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
