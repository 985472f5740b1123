// Conformance tests of keybd_event: every call recorded in order with its arguments, and the listener that sees each one.
#include <windows.h>
#include <keybd.h>

#include <hosted/keybd.h>

#include <gtest/gtest.h>

#include <thread>

using hosted::gwes::KeyEvent;

TEST(Keybd, RecordsEveryCallInOrderAndTellsTheListener)
{
    // The expected records below spell flags as raw numbers, so these values are pinned first:
    // KEYUP|SILENT gives 6 in the second record.
    EXPECT_EQ(KEYEVENTF_KEYUP, 2);
    EXPECT_EQ(KEYEVENTF_SILENT, 4);
    std::vector<KeyEvent> heard;
    hosted::gwes::SetKeyListener([&](const KeyEvent &e) { heard.push_back(e); });
    keybd_event(VK_PRIOR, 0, 0, 0);
    // The join puts this call between the other two, so a call from another thread lands in the
    // same record and reaches the same listener in call order.
    std::thread([] { keybd_event(VK_PRIOR, 0, KEYEVENTF_KEYUP | KEYEVENTF_SILENT, 7); }).join();
    keybd_event(VK_OFF, 6, KEYEVENTF_KEYUP, 0);
    // Each record is key, scan, flags, extra, as passed to keybd_event.
    const std::vector<KeyEvent> expected = {
        {0x21, 0, 0, 0}, {0x21, 0, 6, 7}, {0xDF, 6, 2, 0}};
    EXPECT_EQ(hosted::gwes::KeyEvents(), expected);
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(hosted::gwes::KeyEventCount(), 3u);

    // An empty listener removes the old one. Clearing restarts the record, so only the next call
    // is listed.
    hosted::gwes::SetKeyListener({});
    hosted::gwes::ClearKeyEvents();
    keybd_event(VK_RETURN, 4, 0, 0);
    EXPECT_EQ(hosted::gwes::KeyEvents(), (std::vector<KeyEvent>{{0x0D, 4, 0, 0}}));
    EXPECT_EQ(heard.size(), 3u) << "the listener was removed";
}
