// Conformance tests of the control panel: the messages it sends an applet and in which order, the record it hands CPL_NEWINQUIRE, a refused CPL_INIT, and the backlight call with its window.
#include <cpl.h>
#include <hosted/controlpanel.h>
#include <hosted/loader.h>
#include <hosted/process.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

using hosted::controlpanel::Message;

// Atomic because the applet is called on the panel's thread while the test reads these on its own.
std::atomic<HWND> seenWindow;
std::atomic<DWORD> seenThread;
// Holds the check from the latest CPL_NEWINQUIRE only, since each call overwrites it.
std::atomic<bool> recordWasZero;

LONG RefusingApplet(HWND, UINT message, LPARAM, LPARAM)
{
    // Refuses CPL_INIT with 0; the 99 it gives for anything else would show in the results if the
    // panel sent more.
    return message == CPL_INIT ? 0 : 99;
}

// Two applets: the first describes itself, the second gives a record of the
// wrong size.
LONG TwoApplets(HWND window, UINT message, LPARAM lParam1, LPARAM lParam2)
{
    seenWindow = window;
    seenThread = GetCurrentThreadId();
    switch (message) {
    case CPL_INIT:
        return 1;
    case CPL_GETCOUNT:
        return 2;
    case CPL_NEWINQUIRE: {
        auto *info = reinterpret_cast<NEWCPLINFOW *>(lParam2);
        const auto *bytes = reinterpret_cast<const BYTE *>(info);
        // Checks whether the panel handed over the record all zero, before the applet writes to
        // it.
        recordWasZero = std::all_of(bytes, bytes + sizeof(*info), [](BYTE b) { return b == 0; });
        // Applet 0 gives the right size and applet 1 gives 468, a size the panel must not take.
        info->dwSize = lParam1 == 0 ? sizeof(NEWCPLINFOW) : 468;
        // lData is 100 for applet 0 and 101 for applet 1; only a taken record's value comes back
        // in later messages.
        info->lData = 100 + lParam1;
        // The 14 bytes are the six characters of "Applet" and its terminator.
        std::memcpy(info->szName, u"Applet", 14);
        return 0;
    }
    case CPL_DBLCLK:
        return 5;
    }
    return 0;
}

BOOL BacklightStub(HWND parent)
{
    // Returns 7 only when called with the window the test stored, so a 7 from WaitDone shows which
    // window was passed.
    return parent == seenWindow.load() ? 7 : 0;
}

class ControlPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each builtin library exports one entry under the name the panel looks up.
        hosted::loader::RegisterBuiltin(u"refusingapplet", {{"CPlApplet", reinterpret_cast<void *>(&RefusingApplet)}});
        hosted::loader::RegisterBuiltin(u"twoapplets", {{"CPlApplet", reinterpret_cast<void *>(&TwoApplets)}});
        hosted::loader::RegisterBuiltin(u"backlightstub",
                                        {{"BacklightAdvApplet", reinterpret_cast<void *>(&BacklightStub)}});
        panel = hosted::controlpanel::Start();
        ASSERT_NE(panel, nullptr);
    }

    unsigned References(const char16_t *library)
    {
        // Counts the library's references in the panel's process, not the test's.
        return hosted::loader::RefCount(library, *hosted::FindProcess(panel->ProcessId()));
    }

    std::shared_ptr<hosted::controlpanel::Panel> panel;
};

TEST_F(ControlPanel, HasAVisibleWindowOnItsOwnThread)
{
    HWND window = panel->Window();
    ASSERT_NE(window, nullptr);
    WCHAR text[32] = {};
    GetWindowTextW(window, text, 32);
    EXPECT_EQ(std::u16string(text), u"Control Panel");
    EXPECT_TRUE(IsWindowVisible(window));
    // The window belongs to the panel's thread, which is not the test thread.
    EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), panel->ThreadId());
    EXPECT_NE(panel->ThreadId(), GetCurrentThreadId());
}

TEST_F(ControlPanel, ARefusedInitFreesTheLibraryAndSendsNothingMore)
{
    EXPECT_FALSE(panel->Load(u"refusingapplet"));
    auto messages = panel->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, UINT(CPL_INIT));
    EXPECT_EQ(messages[0].result, 0);
    // The refused library is freed again, so no reference is left.
    EXPECT_EQ(References(u"refusingapplet"), 0u);
    EXPECT_EQ(panel->Module(), nullptr);
    // Nothing is loaded, so there is nothing to unload.
    EXPECT_FALSE(panel->Unload());
    EXPECT_FALSE(panel->Load(u"nosuchapplet"));
}

TEST_F(ControlPanel, SendsTheMessagesInOrderOnItsThread)
{
    ASSERT_TRUE(panel->Load(u"twoapplets"));
    EXPECT_EQ(References(u"twoapplets"), 1u);
    // The applet calls made during Load came on the panel's thread, with its window.
    EXPECT_EQ(seenWindow.load(), panel->Window());
    EXPECT_EQ(seenThread.load(), panel->ThreadId());
    EXPECT_TRUE(recordWasZero);

    panel->Open(0);
    // Open sends CPL_DBLCLK to that applet, and WaitDone gives the applet's result.
    EXPECT_EQ(panel->WaitDone(), 5);
    panel->Open(1);
    EXPECT_EQ(panel->WaitDone(), 5);
    ASSERT_TRUE(panel->Unload());
    // Unload sends CPL_STOP for each applet, then CPL_EXIT, and frees the library.
    EXPECT_EQ(References(u"twoapplets"), 0u);

    // An lParam2 of -1 in the table marks a pointer to the record, which is not compared.
    struct Sent {
        UINT message;
        LPARAM lParam1, lParam2;
        LONG result;
    };
    // The second record's size is wrong: the panel does not take it, so
    // its lData is not given back.
    const Sent expected[] = {
        {CPL_INIT, 0, 0, 1},   {CPL_GETCOUNT, 0, 0, 2}, {CPL_NEWINQUIRE, 0, -1, 0},
        {CPL_NEWINQUIRE, 1, -1, 0}, {CPL_DBLCLK, 0, 100, 5}, {CPL_DBLCLK, 1, 0, 5},
        {CPL_STOP, 0, 100, 0}, {CPL_STOP, 1, 0, 0},   {CPL_EXIT, 0, 0, 0},
    };
    auto messages = panel->Messages();
    ASSERT_EQ(messages.size(), std::size(expected));
    for (size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(messages[i].message, expected[i].message);
        EXPECT_EQ(messages[i].lParam1, expected[i].lParam1);
        if (expected[i].lParam2 != -1) {
            EXPECT_EQ(messages[i].lParam2, expected[i].lParam2);
        }
        EXPECT_EQ(messages[i].result, expected[i].result);
    }
    // Both inquiries kept a copy of the record, whether it was taken or not.
    ASSERT_TRUE(messages[2].info && messages[3].info);
    EXPECT_TRUE(messages[2].infoTaken);
    EXPECT_EQ(messages[2].info->lData, 100);
    EXPECT_EQ(std::u16string(messages[2].info->szName), u"Applet");
    // Its dwSize is 468 rather than sizeof(NEWCPLINFOW), so it is not taken.
    EXPECT_FALSE(messages[3].infoTaken);
    EXPECT_EQ(messages[3].info->dwSize, 468u);
}

TEST_F(ControlPanel, CallsTheBacklightAppletWithItsWindow)
{
    seenWindow = panel->Window();
    panel->CallBacklight(u"backlightstub");
    EXPECT_EQ(panel->WaitDone(), 7);
    // The library is loaded on the first call.
    EXPECT_EQ(References(u"backlightstub"), 1u);
    panel->CallBacklight(u"backlightstub");
    EXPECT_EQ(panel->WaitDone(), 7);
    EXPECT_EQ(References(u"backlightstub"), 1u); // loaded once, kept
    // The backlight call sends no CPL message.
    EXPECT_TRUE(panel->Messages().empty());
}

TEST_F(ControlPanel, ALibraryWithoutTheBacklightExportGivesMinusOne)
{
    panel->CallBacklight(u"twoapplets");
    // Without the BacklightAdvApplet export, the call completes with -1.
    EXPECT_EQ(panel->WaitDone(), -1);
}

} // namespace
