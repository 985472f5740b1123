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

// The latest events since start (or the last ClearKeyEvents), oldest first:
// the record keeps the latest entries only (hosted/records.h).
std::vector<KeyEvent> KeyEvents();
// How many events were sent since start (or the last ClearKeyEvents), kept
// or no longer kept: it grows with each event, also once the record is full.
size_t KeyEventCount();
// The events kept from event `first` of KeyEventCount() on: a reader notes
// the count, and later reads what came after it.
std::vector<KeyEvent> KeyEventsSince(size_t first);
void ClearKeyEvents();

// Called with each event once it is recorded, on the injecting thread (the
// place where the window system takes the event on to its input queue).  One
// listener; an empty function removes it.  The listener must not call
// keybd_event.
using KeyListener = std::function<void(const KeyEvent &)>;
void SetKeyListener(KeyListener listener);

} // namespace hosted::gwes
