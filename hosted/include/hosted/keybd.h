// The window system's keyboard input as tests and the virtual module see it: the record of keybd_event calls and a listener for each new event.
#pragma once

#include <wintypes.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace hosted::gwes {

// One keybd_event call.
struct KeyEvent {
    BYTE vk;
    BYTE scan;
    DWORD flags;
    DWORD extra;

    bool operator==(const KeyEvent &) const = default;
};

// The latest events since start (or the last ClearKeyEvents), oldest first.
std::vector<KeyEvent> KeyEvents();
size_t KeyEventCount();
void ClearKeyEvents();

// Called with each event once it is recorded, on the injecting thread (the
// place where the window system takes the event on to its input queue).  One
// listener; an empty function removes it.  The listener must not call
// keybd_event.
using KeyListener = std::function<void(const KeyEvent &)>;
void SetKeyListener(KeyListener listener);

} // namespace hosted::gwes
