// Resources of modules (string table, icons, dialog templates from the module's C++ tables), icons and cursors, stock objects.
#include "gwes_internal.h"

#include <winbase.h>
#include <winloader.h>
#include <winres.h>

#include <cstdlib>

namespace hosted::gwes {
namespace {

// `shared` marks an icon that DestroyIcon leaves in place.
struct IconObject {
    IconPicture picture;
    bool shared;
};

// Process-wide icon registry. `icons` maps each handle to its picture. `sharedByResource` maps a
// module and id to the single handle handed out for shared loads; system icons use a null module.
// `next` is the next handle value. `cursor` is atomic and lives outside the mutex.
struct IconTable {
    std::mutex mutex;
    std::map<HICON, IconObject> icons;
    std::map<std::pair<HMODULE, UINT>, HICON> sharedByResource;
    uintptr_t next = 0x20000;
    std::atomic<HCURSOR> cursor{nullptr};

    // The caller must hold `mutex`. Handles run 0x20000, 0x20004 and so on, and `next` only grows,
    // so no handle value is reused.
    HICON Add(IconPicture picture, bool shared)
    {
        auto h = reinterpret_cast<HICON>(next);
        next += 4;
        icons.emplace(h, IconObject{picture, shared});
        return h;
    }
};

IconTable &Icons()
{
    // The table is allocated once and never deleted, so it stays valid for calls made during
    // static destruction.
    static auto *table = new IconTable;
    return *table;
}

// Pictures of the system's message-box icons.
const char *const kHandRows[] = {
    "....rrrrrrr.....", "..rrrrrrrrrrr...", ".rrrrrrrrrrrrr..", ".rrwwrrrrrwwrr..",
    "rrrrwwrrrwwrrrr.", "rrrrrwwrwwrrrrr.", "rrrrrrwwwrrrrrr.", "rrrrrrwwwrrrrrr.",
    "rrrrrwwrwwrrrrr.", "rrrrwwrrrwwrrrr.", ".rrwwrrrrrwwrr..", ".rrrrrrrrrrrrr..",
    "..rrrrrrrrrrr...", "....rrrrrrr.....", "................", "................"};
const char *const kAsteriskRows[] = {
    "....bbbbbbb.....", "..bbbbbbbbbbb...", ".bbbbbbwbbbbbb..", ".bbbbbbbbbbbbb..",
    "bbbbbbbbbbbbbbb.", "bbbbbbwwbbbbbbb.", "bbbbbbwwbbbbbbb.", "bbbbbbwwbbbbbbb.",
    "bbbbbbwwbbbbbbb.", "bbbbbbwwbbbbbbb.", ".bbbbwwwwbbbbb..", ".bbbbbbbbbbbbb..",
    "..bbbbbbbbbbb...", "....bbbbbbb.....", "................", "................"};
const char *const kQuestionRows[] = {
    "....bbbbbbb.....", "..bbbbbbbbbbb...", ".bbbbwwwwbbbbb..", ".bbbwwbbwwbbbb..",
    "bbbbbbbbwwbbbbb.", "bbbbbbbwwbbbbbb.", "bbbbbbwwbbbbbbb.", "bbbbbbwwbbbbbbb.",
    "bbbbbbbbbbbbbbb.", "bbbbbbwwbbbbbbb.", ".bbbbbwwbbbbbb..", ".bbbbbbbbbbbbb..",
    "..bbbbbbbbbbb...", "....bbbbbbb.....", "................", "................"};
const char *const kExclamationRows[] = {
    ".......yy.......", "......yyyy......", "......yyyy......", ".....yykkyy.....",
    ".....yykkyy.....", "....yyykkyyy....", "....yyykkyyy....", "...yyyykkyyyy...",
    "...yyyykkyyyy...", "..yyyyyyyyyyyy..", "..yyyyykkyyyyy..", ".yyyyyykkyyyyyy.",
    ".yyyyyyyyyyyyyy.", "yyyyyyyyyyyyyyyy", "................", "................"};
// The order of these entries matches ids 32513 to 32516, which SystemIcon uses as an index.
const ICON_IMAGE kSystemIcons[] = {
    {16, 16, kHandRows, "r=D00000 w=FFFFFF"},
    {16, 16, kQuestionRows, "b=2050C0 w=FFFFFF"},
    {16, 16, kExclamationRows, "y=F0C000 k=000000"},
    {16, 16, kAsteriskRows, "b=2050C0 w=FFFFFF"},
};

// The system's own icons and cursors: shared; the message-box icons have
// pictures, the others are drawn blank.
HICON SystemIcon(LPCWSTR name, int size)
{
    IconTable &t = Icons();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto key = std::make_pair(HMODULE(nullptr), UINT(reinterpret_cast<uintptr_t>(name)));
    // The cache key ignores `size`, so a later request for the same name returns the handle made
    // first, with its first size.
    if (auto it = t.sharedByResource.find(key); it != t.sharedByResource.end())
        return it->second;
    UINT id = key.second;
    // Only ids 32513 to 32516 get a picture. Any other id is stored with a null image.
    const ICON_IMAGE *image = id >= 32513 && id <= 32516 ? &kSystemIcons[id - 32513] : nullptr;
    HICON h = t.Add(IconPicture{image, size, size}, true);
    t.sharedByResource.emplace(key, h);
    return h;
}

// Only numeric names match. The first entry with the id wins.
const RESOURCE_ICON *FindIcon(const MODULE_RESOURCES *res, LPCWSTR name)
{
    if (!res || !IS_INTRESOURCE(name))
        return nullptr;
    UINT id = UINT(reinterpret_cast<uintptr_t>(name));
    for (UINT i = 0; i < res->iconCount; ++i)
        if (res->icons[i].id == id)
            return &res->icons[i];
    return nullptr;
}

// Picks the image whose width is nearest to cx, and a tie keeps the earlier image. For example,
// with widths 16, 32 and 48 and cx 24, both 16 and 32 are 8 away, so 16 is chosen. It returns null
// when there are no images.
const ICON_IMAGE *ClosestImage(const RESOURCE_ICON &icon, int cx)
{
    const ICON_IMAGE *best = nullptr;
    for (UINT i = 0; i < icon.imageCount; ++i)
        if (!best || std::abs(icon.images[i].width - cx) < std::abs(best->width - cx))
            best = &icon.images[i];
    return best;
}

// A stock object's handle is kStockBase + 4 * its index. GetStockObject builds handles this way
// and BrushColour decodes them.
constexpr uintptr_t kStockBase = 0x30000;

} // namespace

const MODULE_RESOURCES *ResourcesOf(HMODULE module)
{
    if (!module)
        return nullptr;
    // The last error is saved and restored around the symbol lookup, so a module with no resource
    // table does not change the caller's error.
    DWORD saved = GetLastError();
    auto *res = reinterpret_cast<const MODULE_RESOURCES *>(
        GetProcAddressA(module, MODULE_RESOURCES_SYMBOL));
    SetLastError(saved);
    return res;
}

HICON MakeIcon(HMODULE module, LPCWSTR name, int cx, int cy, bool shared)
{
    const RESOURCE_ICON *icon = FindIcon(ResourcesOf(module), name);
    // A missing icon and an icon with no images both fail with ERROR_RESOURCE_NAME_NOT_FOUND.
    if (!icon || icon->imageCount == 0) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    IconTable &t = Icons();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto key = std::make_pair(module, icon->id);
    // Shared loads are keyed by module and id, not size, so the first size requested is kept for
    // everyone.
    if (shared) {
        if (auto it = t.sharedByResource.find(key); it != t.sharedByResource.end())
            return it->second;
    }
    // The image is chosen by width alone, and cx and cy are stored as asked. An unshared load
    // makes a new handle on every call.
    HICON h = t.Add(IconPicture{ClosestImage(*icon, cx), cx, cy, icon->id}, shared);
    if (shared)
        t.sharedByResource.emplace(key, h);
    return h;
}

std::optional<IconPicture> IconOf(HICON icon)
{
    IconTable &t = Icons();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.icons.find(icon);
    if (it == t.icons.end())
        return std::nullopt;
    return it->second.picture;
}

// Only the five stock grey-scale brushes have a known colour. Every other handle, including other
// stock objects, gives nullopt.
std::optional<uint32_t> BrushColour(HBRUSH brush)
{
    switch (reinterpret_cast<uintptr_t>(brush)) {
    case kStockBase + 4 * WHITE_BRUSH:
        return 0xFFFFFF;
    case kStockBase + 4 * LTGRAY_BRUSH:
        return 0xC0C0C0;
    case kStockBase + 4 * GRAY_BRUSH:
        return 0x808080;
    case kStockBase + 4 * DKGRAY_BRUSH:
        return 0x404040;
    case kStockBase + 4 * BLACK_BRUSH:
        return 0x000000;
    }
    return std::nullopt;
}

} // namespace hosted::gwes

using namespace hosted::gwes;

// An HRSRC here is the address of the module's table entry. Only numeric names and types are
// accepted. RT_GROUP_ICON and RT_ICON both resolve to the same icon entry.
extern "C" HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType)
{
    const MODULE_RESOURCES *res = ResourcesOf(hModule);
    if (!res) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    if (!IS_INTRESOURCE(lpName) || !IS_INTRESOURCE(lpType)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    UINT id = UINT(reinterpret_cast<uintptr_t>(lpName));
    // Comparing pointers is correct here because both values are MAKEINTRESOURCE ids.
    if (lpType == RT_DIALOG) {
        for (UINT i = 0; i < res->dialogCount; ++i)
            if (res->dialogs[i].id == id)
                return reinterpret_cast<HRSRC>(const_cast<RESOURCE_DIALOG *>(&res->dialogs[i]));
    } else if (lpType == RT_GROUP_ICON || lpType == RT_ICON) {
        if (const RESOURCE_ICON *icon = FindIcon(res, lpName))
            return reinterpret_cast<HRSRC>(const_cast<RESOURCE_ICON *>(icon));
    } else {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

// The handle is recognised by comparing it with the addresses of this module's entries. A dialog
// entry yields its template and an icon entry yields the entry itself.
extern "C" HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo)
{
    const MODULE_RESOURCES *res = ResourcesOf(hModule);
    if (!res || !hResInfo) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    for (UINT i = 0; i < res->dialogCount; ++i)
        if (reinterpret_cast<HRSRC>(const_cast<RESOURCE_DIALOG *>(&res->dialogs[i])) == hResInfo)
            return const_cast<DLGTEMPLATE *>(res->dialogs[i].dialog);
    for (UINT i = 0; i < res->iconCount; ++i)
        if (reinterpret_cast<HRSRC>(const_cast<RESOURCE_ICON *>(&res->icons[i])) == hResInfo)
            return const_cast<RESOURCE_ICON *>(&res->icons[i]);
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

extern "C" DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo)
{
    HGLOBAL data = LoadResource(hModule, hResInfo);
    if (!data)
        return 0;
    // `res` is non-null here, because LoadResource succeeded for the same module.
    const MODULE_RESOURCES *res = ResourcesOf(hModule);
    for (UINT i = 0; i < res->dialogCount; ++i)
        if (res->dialogs[i].dialog == data)
            return sizeof(DLGTEMPLATE);
    // The reported size is that of the structure, not a byte count of serialized resource data.
    return sizeof(RESOURCE_ICON);
}

extern "C" LPVOID LockResource(HGLOBAL hResData)
{
    // LoadResource already returns the data's address, so locking has nothing to map.
    return hResData;
}

extern "C" int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax)
{
    const MODULE_RESOURCES *res = ResourcesOf(hInstance);
    for (UINT i = 0; res && i < res->stringCount; ++i) {
        if (res->strings[i].id != uID)
            continue;
        std::u16string_view text(res->strings[i].text);
        // With a zero length and a buffer, the buffer receives a pointer to the stored text, and
        // the text length is returned. TextArg in the property sheet relies on this form.
        if (cchBufferMax == 0 && lpBuffer) {
            // The string itself, read-only, in place of a copy.
            *reinterpret_cast<LPCWSTR *>(lpBuffer) = res->strings[i].text;
            return int(text.size());
        }
        return CopyOut(text, lpBuffer, cchBufferMax);
    }
    // A string that is not found empties a usable buffer and returns 0.
    if (lpBuffer && cchBufferMax > 0)
        lpBuffer[0] = 0;
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
}

extern "C" HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName)
{
    // A null instance means a system icon. Module icons load shared at 32x32.
    if (!hInstance)
        return SystemIcon(lpIconName, 32);
    return MakeIcon(hInstance, lpIconName, 32, 32, true);
}

extern "C" HCURSOR LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName)
{
    // Only system cursors exist, so any module instance fails.
    if (hInstance) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return SystemIcon(lpCursorName, 32);
}

extern "C" HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad)
{
    // A zero size means 32. A system icon takes its size from cx only.
    if (cx == 0)
        cx = 32;
    if (cy == 0)
        cy = 32;
    switch (type) {
    case IMAGE_ICON:
        if (!hInst)
            return SystemIcon(name, cx);
        // A module icon is shared only when LR_SHARED is given. Cursors ignore the size and the
        // flags.
        return MakeIcon(hInst, name, cx, cy, fuLoad & LR_SHARED);
    case IMAGE_CURSOR:
        return LoadCursorW(hInst, name);
    }
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

extern "C" BOOL DestroyIcon(HICON hIcon)
{
    IconTable &t = Icons();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.icons.find(hIcon);
    if (it == t.icons.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A shared handle is not removed but still reports success, so repeated loads keep getting the
    // same valid handle.
    if (!it->second.shared)
        t.icons.erase(it);
    return TRUE;
}

extern "C" HCURSOR SetCursor(HCURSOR hCursor)
{
    // The previous cursor is returned. The cursor is atomic, so it needs no lock.
    return Icons().cursor.exchange(hCursor);
}

extern "C" HCURSOR GetCursor(void)
{
    return Icons().cursor.load();
}

extern "C" HGDIOBJ GetStockObject(int i)
{
    // The accepted indexes are WHITE_BRUSH through NULL_PEN, plus SYSTEM_FONT. For example,
    // BLACK_BRUSH gives kStockBase + 4 * BLACK_BRUSH, which BrushColour maps to 0x000000.
    if (i < WHITE_BRUSH || (i > NULL_PEN && i != SYSTEM_FONT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return reinterpret_cast<HGDIOBJ>(kStockBase + 4 * uintptr_t(i));
}
