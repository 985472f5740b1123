// Per-process handle tables, CloseHandle, and the namespace of named kernel objects.
#include "kernel_internal.h"

#include <algorithm>

namespace hosted {
namespace {

// Handle values are unique across processes and never reused: a handle of
// one process, or a closed handle, names nothing.
std::atomic<uintptr_t> g_nextHandle{0x104};

HANDLE NewHandleValue()
{
    // Values start at 0x104 and step by 4, so they never equal the pseudo handles 0x41 and 0x42
    // and never repeat.
    return reinterpret_cast<HANDLE>(g_nextHandle.fetch_add(4));
}

} // namespace

// ---------------------------------------------------------------------------
// Handle tables
// ---------------------------------------------------------------------------

HANDLE HandleTable::Insert(std::shared_ptr<KernelObject> object)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (sealed_)
        return nullptr;
    HANDLE handle = NewHandleValue();
    // The handle count is raised under the table lock, so NameTable never sees a listed handle
    // whose object has a count of zero.
    object->handleCount_.fetch_add(1);
    entries_.emplace(reinterpret_cast<uintptr_t>(handle), std::move(object));
    return handle;
}

std::shared_ptr<KernelObject> HandleTable::Lookup(HANDLE handle) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(reinterpret_cast<uintptr_t>(handle));
    // The shared_ptr keeps the object alive even if another thread closes the handle right after.
    return it == entries_.end() ? nullptr : it->second;
}

std::shared_ptr<KernelObject> HandleTable::Remove(HANDLE handle)
{
    std::shared_ptr<KernelObject> object;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(reinterpret_cast<uintptr_t>(handle));
        if (it == entries_.end())
            return nullptr;
        object = std::move(it->second);
        entries_.erase(it);
    }
    // The count drops outside the lock; the caller gets the object to run its close hooks.
    object->handleCount_.fetch_sub(1);
    return object;
}

size_t HandleTable::Count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

std::vector<std::shared_ptr<KernelObject>> HandleTable::RemoveAll()
{
    return Take(false);
}

std::vector<std::shared_ptr<KernelObject>> HandleTable::Seal()
{
    return Take(true);
}

std::vector<std::shared_ptr<KernelObject>> HandleTable::Take(bool seal)
{
    std::map<uintptr_t, std::shared_ptr<KernelObject>> taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The swap empties the table under the lock. Sealing is sticky: a RemoveAll after Seal
        // leaves the table sealed.
        taken.swap(entries_);
        sealed_ = sealed_ || seal;
    }
    std::vector<std::shared_ptr<KernelObject>> objects;
    objects.reserve(taken.size());
    // The map is ordered by handle value, and values only grow, so the objects come out in the
    // order their handles were made.
    for (auto &entry : taken) {
        entry.second->handleCount_.fetch_sub(1);
        objects.push_back(std::move(entry.second));
    }
    return objects;
}

HANDLE InsertHandle(std::shared_ptr<KernelObject> object)
{
    return InsertHandle(CurrentProcess(), std::move(object));
}

HANDLE InsertHandle(Process &process, std::shared_ptr<KernelObject> object)
{
    if (HANDLE handle = process.handles.Insert(object))
        return handle;
    // The process's end has sealed its table: the handle is closed as it
    // is made, and its value names nothing.
    CloseProcessHandles(process, {std::move(object)});
    // The caller gets a non-null value, but a later CloseHandle of it fails with
    // ERROR_INVALID_HANDLE.
    return NewHandleValue();
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle)
{
    return LookupHandle(CurrentProcess(), handle);
}

std::shared_ptr<KernelObject> LookupHandle(Process &process, HANDLE handle)
{
    // Only the current-thread pseudo handle is resolved here; the current-process pseudo handle
    // names no table entry.
    if (reinterpret_cast<uintptr_t>(handle) == kCurrentThreadPseudo)
        return CurrentThreadObject();
    return process.handles.Lookup(handle);
}

bool RemoveHandle(HANDLE handle)
{
    return RemoveHandle(CurrentProcess(), handle);
}

bool RemoveHandle(Process &process, HANDLE handle)
{
    std::shared_ptr<KernelObject> object = process.handles.Remove(handle);
    if (!object)
        return false;
    // Close hooks run after the entry is gone and outside the table lock.
    object->OnHandleClose(process);
    return true;
}

// ---------------------------------------------------------------------------
// Named objects
// ---------------------------------------------------------------------------

std::shared_ptr<KernelObject> NameTable::Find(std::u16string_view name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(name);
    if (it == entries_.end())
        return nullptr;
    std::shared_ptr<KernelObject> object = it->second.lock();
    // A name whose object has expired or has no open handle counts as absent.
    return object && object->HandleCount() > 0 ? object : nullptr;
}

HANDLE NameTable::Open(std::u16string_view name, bool create,
                       const std::function<std::shared_ptr<KernelObject>()> &make,
                       const std::function<bool(KernelObject &)> &isKind)
{
    // The handle is made under the table's lock, so a concurrent open of the
    // same name cannot see the new object without a handle and replace it.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(name);
    std::shared_ptr<KernelObject> existing;
    if (it != entries_.end()) {
        existing = it->second.lock();
        // An object with no handle left is treated as absent, so a create replaces it instead of
        // reviving it.
        if (existing && existing->HandleCount() == 0)
            existing.reset();
    }
    if (existing) {
        if (!isKind(*existing))
            return Fail(ERROR_INVALID_HANDLE, HANDLE(nullptr));
        HANDLE handle = InsertHandle(existing);
        // A plain open of an existing object leaves the last error as it was.
        if (create)
            SetLastError(ERROR_ALREADY_EXISTS);
        return handle;
    }
    if (!create)
        return Fail(ERROR_FILE_NOT_FOUND, HANDLE(nullptr));
    std::shared_ptr<KernelObject> made = make();
    // Dead entries are pruned only when a new name would make the table reach pruneAt_. The next
    // threshold is twice the live count, but at least 64: 100 live entries give 200, and 10 live
    // give 64.
    if (it == entries_.end() && entries_.size() >= pruneAt_) {
        std::erase_if(entries_, [](const auto &e) {
            auto object = e.second.lock();
            return !object || object->HandleCount() == 0;
        });
        pruneAt_ = std::max<size_t>(64, entries_.size() * 2);
        it = entries_.end();
    }
    // A stale entry of the same name is reused in place.
    if (it != entries_.end())
        it->second = made;
    else
        entries_.emplace(std::u16string(name), made);
    // The handle goes into the calling process's table.
    HANDLE handle = InsertHandle(made);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

NameTable &SyncObjectNames()
{
    // The table is never deleted, so it outlives static destructors.
    static NameTable *names = new NameTable;
    return *names;
}

std::u16string_view NameOf(LPCWSTR name)
{
    return name ? std::u16string_view(name) : std::u16string_view();
}

} // namespace hosted

// ---------------------------------------------------------------------------
// CloseHandle
// ---------------------------------------------------------------------------

extern "C" BOOL CloseHandle(HANDLE hObject)
{
    // Pseudo handles close successfully and nothing happens.
    if (hosted::IsPseudoHandle(hObject))
        return TRUE;
    // A closed handle, one never made, or one of another process gives ERROR_INVALID_HANDLE.
    if (!hosted::RemoveHandle(hObject))
        return hosted::Fail(ERROR_INVALID_HANDLE, FALSE);
    return TRUE;
}
