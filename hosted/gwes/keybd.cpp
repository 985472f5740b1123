// keybd_event: the window system's keyboard input, recorded in call order and handed to one listener.
#include <keybd.h>

#include <hosted/keybd.h>
#include <hosted/records.h>

#include <mutex>

namespace hosted::gwes {

namespace {

struct State {
    // Guards the record and the listener; held while the listener runs, so
    // events reach it one at a time and in the order they were recorded.
    std::recursive_mutex lock;
    RecentRecords<KeyEvent> events;
    KeyListener listener;
};

State &S()
{
    static State *state = new State;
    return *state;
}

} // namespace

std::vector<KeyEvent> KeyEvents()
{
    std::lock_guard lock(S().lock);
    return S().events;
}

size_t KeyEventCount()
{
    std::lock_guard lock(S().lock);
    return S().events.count();
}

std::vector<KeyEvent> KeyEventsSince(size_t first)
{
    std::lock_guard lock(S().lock);
    return S().events.Since(first);
}

void ClearKeyEvents()
{
    std::lock_guard lock(S().lock);
    S().events.clear();
}

void SetKeyListener(KeyListener listener)
{
    std::lock_guard lock(S().lock);
    S().listener = std::move(listener);
}

} // namespace hosted::gwes

extern "C" void keybd_event(BYTE bVk, BYTE bScan, DWORD dwFlags, DWORD dwExtraInfo)
{
    using namespace hosted::gwes;
    std::lock_guard lock(S().lock);
    S().events.push_back({bVk, bScan, dwFlags, dwExtraInfo});
    if (S().listener)
        S().listener(S().events.back());
}
