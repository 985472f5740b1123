// The hosted file system: device file names mapped to real files below one host folder, with CE's sharing and error rules.
#include "devmgr_internal.h"

#include <hosted/debug.h>
#include <hosted/devmgr.h>
#include <hosted/peertrace.h>
#include <hosted/tempfolders.h>
#include <hosted/text.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace hosted::devmgr {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// The root folder
// ---------------------------------------------------------------------------

// PXA_FILE_ROOT when set (made when missing, kept at exit), else the folder
// "root" in a temporary folder of the run ("pxa-files-XXXXXX", removed when
// the run ends): the run's mark on that folder lies beside the root, not in
// it, so "\" holds only what programs put there and nothing they do there
// touches the mark.  When that cannot be made there is no root (an empty
// path): every name is a missing path, rather than files left in the
// host's temporary folder itself.
class Root {
public:
    // The root is chosen once, when TheRoot first runs, and kept for the rest of the run; a
    // failure here only logs and leaves path_ empty, which Map later turns into
    // ERROR_PATH_NOT_FOUND for every name.
    Root()
    {
        // An empty PXA_FILE_ROOT counts as unset. Errors from create_directories are ignored, so a
        // folder that cannot be made still becomes the root and later opens fail with the host's
        // own error.
        if (const char *env = std::getenv("PXA_FILE_ROOT"); env && *env) {
            std::error_code ec;
            path_ = env;
            fs::create_directories(path_, ec);
            return;
        }
        std::string folder = MakeTemporaryFolder("files");
        // The mode 0700 keeps the root readable only by the user running the process; the root is
        // set only when this mkdir succeeds.
        if (!folder.empty() && ::mkdir((fs::path(folder) / kRootName).c_str(), 0700) == 0)
            path_ = fs::path(folder) / kRootName;
        else
            debug::Write(u"Files: no temporary folder for the file root, so no file can be used "
                         u"(PXA_FILE_ROOT names a folder to use instead)\r\n");
    }
    // Not copyable: the single instance lives in TheRoot and Path hands out references into it.
    Root(const Root &) = delete;
    Root &operator=(const Root &) = delete;

    const fs::path &Path() const { return path_; }

private:
    // The root's name in the run's temporary folder.
    static constexpr const char *kRootName = "root";

    fs::path path_;
};

// A function-local static, so the root is built on first use and its initialisation runs once even
// when several threads arrive together.
Root &TheRoot()
{
    static Root root;
    return root;
}

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

// A device file name mapped to the host.
struct HostPath {
    // ERROR_SUCCESS means path is usable; otherwise path holds only the prefix reached before the
    // error and must not be opened.
    DWORD error = ERROR_SUCCESS; // ERROR_INVALID_NAME or ERROR_PATH_NOT_FOUND
    fs::path path;
};

// Rejects "..", so no name can climb above the root, and any component with a control character or
// one of <>:"|?*. A "." never reaches here because Map drops it.
bool IsValidComponent(std::u16string_view part)
{
    if (part == u"..")
        return false;
    for (char16_t c : part) {
        if (c < 0x20 || std::u16string_view(u"<>:\"|?*").find(c) != std::u16string_view::npos)
            return false;
    }
    return true;
}

// The entry of folder whose name equals part without regard to case (the
// device's file system ignores case); the name as given when none exists.
fs::path MatchEntry(const fs::path &folder, std::u16string_view part)
{
    std::error_code ec;
    fs::path exact = folder / ToUtf8(part);
    // symlink_status rather than status, so a symbolic link whose target is missing still counts
    // as an existing entry and is returned as spelt.
    if (fs::exists(fs::symlink_status(exact, ec)))
        return exact;
    // Directory-read errors end the scan quietly; the first case-insensitive match in directory
    // order wins, and with no match the caller's spelling is kept, so a new file is created with
    // the case it was given.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (EqualNoCase(FromUtf8(it->path().filename().string()), part))
            return it->path();
    }
    return exact;
}

// "\a\b" (or "a/b") -> <root>/a/b; every folder above the last component
// must exist (ERROR_PATH_NOT_FOUND otherwise).  No components: the root.
// Without a root, no name maps (ERROR_PATH_NOT_FOUND).
HostPath Map(std::u16string_view name)
{
    HostPath result;
    // An empty name has no components to map, so it fails rather than meaning the root.
    if (name.empty() || TheRoot().Path().empty()) {
        result.error = ERROR_PATH_NOT_FOUND;
        return result;
    }
    std::vector<std::u16string_view> parts;
    // Splits on either separator; using <= lets the final part after the last separator be read,
    // and empty parts and "." are dropped. Example: "\a\\b\." gives just "a" and "b".
    for (size_t start = 0; start <= name.size();) {
        size_t end = name.find_first_of(u"\\/", start);
        if (end == std::u16string_view::npos)
            end = name.size();
        std::u16string_view part = name.substr(start, end - start);
        if (!part.empty() && part != u".")
            parts.push_back(part);
        start = end + 1;
    }
    result.path = TheRoot().Path();
    // Every component is checked for validity, even after a missing folder, so an invalid later
    // component reports ERROR_INVALID_NAME instead of ERROR_PATH_NOT_FOUND.
    for (size_t i = 0; i < parts.size(); ++i) {
        if (!IsValidComponent(parts[i])) {
            result.error = ERROR_INVALID_NAME;
            return result;
        }
        std::error_code ec;
        // From the second component on, the folder built so far must be a directory; the last
        // component itself need not exist, which lets create and mkdir name new entries.
        if (i > 0 && !fs::is_directory(result.path, ec))
            result.error = ERROR_PATH_NOT_FOUND;
        // Once an error is set the path stops growing, leaving it at the last folder matched.
        if (result.error == ERROR_SUCCESS)
            result.path = MatchEntry(result.path, parts[i]);
    }
    return result;
}

// Maps a host errno to the nearest Win32 error; any errno not listed becomes ERROR_GEN_FAILURE.
DWORD ErrorFromErrno(int error)
{
    switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    // EISDIR, an attempt to open a folder as a file, is reported as ERROR_ACCESS_DENIED, as the
    // device's file system does.
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOSPC: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EFAULT: return ERROR_NOACCESS;
    default: return ERROR_GEN_FAILURE;
    }
}

// ---------------------------------------------------------------------------
// Sharing
// ---------------------------------------------------------------------------

// The opens of every file, for the share-mode checks.  Access 0 (query
// only) conflicts with nothing.
class ShareTable {
public:
    // path is the mapped host path string, so two names differing only in case match the same
    // entry through MatchEntry and compare equal here.
    struct Open {
        std::string path;
        bool reads;
        bool writes;
        DWORD share;
    };

    // Registers the open unless it conflicts with one already made; 0 then.
    uint64_t Add(const Open &open)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A linear scan of every open of every file; only opens of the same path can conflict.
        for (const auto &[id, other] : opens_) {
            if (other.path == open.path && Conflicts(open, other))
                return 0;
        }
        // Ids start at 1 and only grow, so 0 never names an open and is free to mean refusal.
        opens_.emplace(++lastId_, open);
        return lastId_;
    }

    void Remove(uint64_t id)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        opens_.erase(id);
    }

    // True while any open of path is still registered, whatever its access; DeleteHostFile refuses
    // to remove such a file.
    bool IsOpen(const std::string &path)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto &entry : opens_) {
            if (entry.second.path == path)
                return true;
        }
        return false;
    }

private:
    // The holder's share mode must permit each kind of access the asker wants. Example: a holder
    // with share FILE_SHARE_READ denies an asker that writes.
    static bool Denies(const Open &holder, const Open &asker)
    {
        return (asker.reads && !(holder.share & FILE_SHARE_READ)) ||
               (asker.writes && !(holder.share & FILE_SHARE_WRITE));
    }
    static bool HasData(const Open &open) { return open.reads || open.writes; }
    // Checked both ways: a new open must allow what existing opens do, and existing opens must
    // allow what it does. Example: a reader asking share 0 conflicts with an existing reader.
    static bool Conflicts(const Open &a, const Open &b)
    {
        return HasData(a) && HasData(b) && (Denies(a, b) || Denies(b, a));
    }

    std::mutex mutex_;
    std::map<uint64_t, Open> opens_;
    uint64_t lastId_ = 0;
};

ShareTable &Shares()
{
    // Allocated once and never freed, so the table has no destructor to run at process exit.
    static ShareTable *table = new ShareTable;
    return *table;
}

// ---------------------------------------------------------------------------
// Open files
// ---------------------------------------------------------------------------

class HostFile final : public FileObject {
public:
    // reads and writes are fixed at open time and checked on each Read and Write; shareId is the
    // entry this file holds in the share table.
    HostFile(int fd, const ShareTable::Open &open, uint64_t shareId)
        : fd_(fd), reads_(open.reads), writes_(open.writes), shareId_(shareId)
    {
    }
    ~HostFile() override { ::close(fd_); }

    // The sharing entry goes with the last handle; the descriptor with the
    // object, after any call still running on it.
    void OnHandleClose(Process &) override
    {
        // Runs as each handle closes; only when none remain is the share entry dropped. The
        // exchange leaves 0, an id never issued, so a repeated call removes nothing.
        if (HandleCount() == 0)
            Shares().Remove(std::exchange(shareId_, 0));
    }

    BOOL Read(LPVOID buffer, DWORD count, LPDWORD done) override
    {
        if (!reads_)
            return Fail(ERROR_ACCESS_DENIED, FALSE);
        // pread and pwrite take the offset explicitly, so the descriptor's own offset is never
        // used and position_ alone is the file pointer.
        return Transfer(count, buffer, done, [&](off_t at) {
            return ::pread(fd_, buffer, count, at);
        });
    }

    BOOL Write(LPCVOID buffer, DWORD count, LPDWORD done) override
    {
        if (!writes_)
            return Fail(ERROR_ACCESS_DENIED, FALSE);
        return Transfer(count, buffer, done, [&](off_t at) {
            return ::pwrite(fd_, buffer, count, at);
        });
    }

    DWORD Seek(LONG distance, PLONG distanceHigh, DWORD method) override
    {
        // Without a high part the 32-bit distance is sign-extended; with one, the two halves form
        // a 64-bit move. Example: distance 0x10 and high 1 give 0x100000010.
        int64_t move = distance;
        if (distanceHigh)
            move = static_cast<int64_t>(
                (static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                static_cast<uint32_t>(distance));
        std::lock_guard<std::mutex> lock(mutex_);
        int64_t base;
        switch (method) {
        case FILE_BEGIN: base = 0; break;
        case FILE_CURRENT: base = position_; break;
        case FILE_END: {
            struct stat st {};
            if (::fstat(fd_, &st) != 0)
                return Fail(ErrorFromErrno(errno), INVALID_SET_FILE_POINTER);
            base = st.st_size;
            break;
        }
        default: return Fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
        }
        // A move before the start fails with the position unchanged; moving past the end is
        // allowed and only sets position_.
        if (base + move < 0)
            return Fail(ERROR_NEGATIVE_SEEK, INVALID_SET_FILE_POINTER);
        position_ = base + move;
        if (distanceHigh)
            *distanceHigh = static_cast<LONG>(position_ >> 32);
        // Example: position 0x1FFFFFFFF returns 0xFFFFFFFF with high 1 and the last error cleared,
        // so a caller can tell it from a failure.
        return Low(static_cast<uint64_t>(position_), INVALID_SET_FILE_POINTER);
    }

    // Reports the size from fstat, split into low and high 32-bit halves, so writes through other
    // handles are seen at once.
    DWORD Size(LPDWORD high) override
    {
        struct stat st {};
        if (::fstat(fd_, &st) != 0)
            return Fail(ErrorFromErrno(errno), INVALID_FILE_SIZE);
        if (high)
            *high = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
        return Low(static_cast<uint64_t>(st.st_size), INVALID_FILE_SIZE);
    }

    BOOL Flush() override
    {
        // fsync reaches the host's storage, not just its caches, so a success means the data is
        // written out.
        if (::fsync(fd_) != 0)
            return Fail(ErrorFromErrno(errno), FALSE);
        return TRUE;
    }

private:
    // The low 32 bits of a result; when they equal the failure value the
    // last error is cleared, so that the caller can tell them apart.
    static DWORD Low(uint64_t value, DWORD failure)
    {
        DWORD low = static_cast<DWORD>(value);
        // Needed because INVALID_SET_FILE_POINTER and INVALID_FILE_SIZE are also valid low halves
        // of large values.
        if (low == failure)
            SetLastError(NO_ERROR);
        return low;
    }

    template <class Io>
    BOOL Transfer(DWORD count, const void *buffer, LPDWORD done, Io io)
    {
        // A null buffer is accepted only with a count of 0.
        if (!buffer && count)
            return Fail(ERROR_INVALID_PARAMETER, FALSE);
        std::lock_guard<std::mutex> lock(mutex_);
        // A zero count does no host I/O and succeeds with 0 done. The lock spans the I/O and the
        // move of position_, so Read, Write and Seek on one object never interleave.
        ssize_t moved = count ? io(static_cast<off_t>(position_)) : 0;
        if (moved < 0)
            return Fail(ErrorFromErrno(errno), FALSE);
        // The pointer advances by what was actually moved: a read at the end of the file succeeds
        // with 0, and a short read returns TRUE with done below count.
        position_ += moved;
        if (done)
            *done = static_cast<DWORD>(moved);
        return TRUE;
    }

    const int fd_;
    const bool reads_;
    const bool writes_;
    uint64_t shareId_;
    std::mutex mutex_;
    int64_t position_ = 0;
};

// ---------------------------------------------------------------------------
// Directory searches
// ---------------------------------------------------------------------------

// Does name match pattern ('*' any run, '?' any one unit), case ignored?
bool MatchesPattern(std::u16string_view pattern, std::u16string_view name)
{
    // Greedy matching with one backtrack point: star remembers the last '*' and resume the name
    // position it last tried to absorb.
    size_t p = 0, n = 0, star = std::u16string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == u'?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::u16string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest, so "a*" matches "a"; any other leftover pattern fails.
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

// Host seconds and nanoseconds to a FILETIME (100 ns units since 1601).
FILETIME ToFileTime(const struct timespec &t)
{
    constexpr uint64_t kUnixEpoch = 116444736000000000ull;
    // Seconds become 100 ns ticks and nanoseconds are divided down, both added to the epoch
    // offset. Example: one second and 500 ns past it give kUnixEpoch + 10000000 + 5.
    uint64_t ticks = kUnixEpoch + uint64_t(t.tv_sec) * 10000000ull + uint64_t(t.tv_nsec) / 100;
    return {DWORD(ticks), DWORD(ticks >> 32)};
}

// The matching entries of a search, listed when it began.
class HostSearch final : public KernelObject {
public:
    // The list is a snapshot taken when the search began; files added or removed later do not
    // change it.
    explicit HostSearch(std::vector<WIN32_FIND_DATAW> entries) : entries_(std::move(entries)) {}

    bool Next(WIN32_FIND_DATAW &data)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (next_ >= entries_.size())
            return false;
        // Entries are handed out in order under the lock, so two threads calling FindNextFileW on
        // one handle never get the same entry.
        data = entries_[next_++];
        return true;
    }

private:
    std::mutex mutex_;
    std::vector<WIN32_FIND_DATAW> entries_;
    size_t next_ = 0;
};

// The entries of folder whose names match pattern, in name order.
std::vector<WIN32_FIND_DATAW> ListMatches(const fs::path &folder, std::u16string_view pattern)
{
    std::vector<std::pair<std::u16string, WIN32_FIND_DATAW>> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::u16string name = FromUtf8(it->path().filename().string());
        struct stat st {};
        // Names of MAX_PATH units or more are skipped because cFileName must hold the name and its
        // terminator; entries that stat cannot read are skipped too. stat follows links, so a link
        // reports its target.
        if (name.size() >= MAX_PATH || !MatchesPattern(pattern, name) ||
            ::stat(it->path().c_str(), &st) != 0)
            continue;
        WIN32_FIND_DATAW data{};
        bool folderEntry = S_ISDIR(st.st_mode);
        data.dwFileAttributes = folderEntry ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
        data.ftCreationTime = ToFileTime(st.st_ctim);
        data.ftLastAccessTime = ToFileTime(st.st_atim);
        data.ftLastWriteTime = ToFileTime(st.st_mtim);
        if (!folderEntry) {
            data.nFileSizeHigh = DWORD(uint64_t(st.st_size) >> 32);
            data.nFileSizeLow = DWORD(st.st_size);
        }
        // data was zero-filled, so the copied name is already terminated.
        name.copy(data.cFileName, name.size());
        found.emplace_back(std::move(name), data);
    }
    // Ordered by CompareNoCase, with names equal under it ordered by their code units, so "A" and
    // "a" both stay listed in a fixed order.
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) {
        int order = CompareNoCase(a.first, b.first);
        return order != 0 ? order < 0 : a.first < b.first;
    });
    std::vector<WIN32_FIND_DATAW> entries;
    for (auto &entry : found)
        entries.push_back(entry.second);
    return entries;
}

} // namespace

std::string FileRoot()
{
    // An empty string when the run has no root.
    return TheRoot().Path().string();
}

HANDLE OpenHostFile(std::u16string_view fileName, DWORD access, DWORD share, DWORD disposition)
{
    // The five dispositions are consecutive values, so one range test rejects any other.
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING)
        return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    HostPath target = Map(fileName);
    if (target.error)
        return Fail(target.error, INVALID_HANDLE_VALUE);

    // GENERIC_ALL grants both reading and writing; access 0 gives neither, a query-only open that
    // the share table never refuses.
    ShareTable::Open open{target.path.string(), (access & (GENERIC_READ | GENERIC_ALL)) != 0,
                          (access & (GENERIC_WRITE | GENERIC_ALL)) != 0, share};
    // Truncation without asking for write access is refused outright.
    if (disposition == TRUNCATE_EXISTING && !open.writes)
        return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    struct stat st {};
    bool exists = ::stat(open.path.c_str(), &st) == 0;
    // A folder is never opened as a file, whatever the disposition.
    if (exists && S_ISDIR(st.st_mode))
        return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    if (exists && disposition == CREATE_NEW)
        return Fail(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
    if (!exists && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING))
        return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);

    // Registered before the host open, so that a refused open truncates nothing.
    uint64_t shareId = Shares().Add(open);
    // Any conflicting open is reported as a sharing violation before the host file is touched.
    if (!shareId)
        return Fail(ERROR_SHARING_VIOLATION, INVALID_HANDLE_VALUE);
    // A query-only open still needs a host mode, so it opens read-only.
    int flags = O_CLOEXEC | (open.writes ? (open.reads ? O_RDWR : O_WRONLY) : O_RDONLY);
    switch (disposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    }
    // Truncation needs write access on the host even when the caller asked
    // for none.
    if ((flags & O_TRUNC) && !open.writes)
        flags |= O_RDWR;
    // Example: CREATE_ALWAYS with access 0 reaches here with O_RDWR, as O_RDONLY adds no bits. On
    // failure errno is saved before Remove can change it, then the share entry is undone.
    int fd = ::open(open.path.c_str(), flags, 0666);
    if (fd < 0) {
        DWORD error = ErrorFromErrno(errno);
        Shares().Remove(shareId);
        return Fail(error, INVALID_HANDLE_VALUE);
    }
    HANDLE handle = InsertHandle(std::make_shared<HostFile>(fd, open, shareId));
    // As CreateFileW reports it: a successful CREATE_ALWAYS or OPEN_ALWAYS on an existing file
    // sets ERROR_ALREADY_EXISTS, and every other success clears the last error.
    bool reopened = exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
    SetLastError(reopened ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL DeleteHostFile(std::u16string_view fileName)
{
    HostPath target = Map(fileName);
    if (target.error)
        return Fail(target.error, FALSE);
    std::string path = target.path.string();
    struct stat st {};
    // lstat judges the entry itself, so a symbolic link is removed rather than its target, and a
    // dangling link can still be deleted.
    if (::lstat(path.c_str(), &st) != 0)
        return Fail(ERROR_FILE_NOT_FOUND, FALSE);
    if (S_ISDIR(st.st_mode))
        return Fail(ERROR_ACCESS_DENIED, FALSE);
    // Any open of the file, even a query-only one, blocks its deletion.
    if (Shares().IsOpen(path))
        return Fail(ERROR_SHARING_VIOLATION, FALSE);
    if (::unlink(path.c_str()) != 0)
        return Fail(ErrorFromErrno(errno), FALSE);
    return TRUE;
}

BOOL CreateHostDirectory(std::u16string_view pathName)
{
    HostPath target = Map(pathName);
    if (target.error)
        return Fail(target.error, FALSE);
    // An existing entry gives ERROR_ALREADY_EXISTS here, not the ERROR_FILE_EXISTS that
    // ErrorFromErrno would give.
    if (::mkdir(target.path.string().c_str(), 0777) != 0)
        return Fail(errno == EEXIST ? static_cast<DWORD>(ERROR_ALREADY_EXISTS) : ErrorFromErrno(errno),
                    FALSE);
    return TRUE;
}

HANDLE FindFirstHostFile(std::u16string_view pattern, WIN32_FIND_DATAW &data)
{
    // Splits at the last separator: "docs\*.txt" searches folder "docs\" for "*.txt"; "*.txt"
    // alone searches the root.
    size_t slash = pattern.find_last_of(u"\\/");
    std::u16string_view folderName =
        slash == std::u16string_view::npos ? std::u16string_view() : pattern.substr(0, slash + 1);
    std::u16string_view last =
        slash == std::u16string_view::npos ? pattern : pattern.substr(slash + 1);
    // The root is "\"; a pattern without a folder searches the root too.
    HostPath folder = Map(folderName.empty() ? std::u16string_view(u"\\") : folderName);
    // The folder part must itself map to an existing directory.
    if (folder.error)
        return Fail(folder.error, INVALID_HANDLE_VALUE);
    std::error_code ec;
    if (!fs::is_directory(folder.path, ec))
        return Fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
    // Wildcards are removed only for the validity check, so '*' and '?' are allowed in the last
    // component and nowhere else.
    std::u16string literal(last);
    std::erase_if(literal, [](char16_t c) { return c == u'*' || c == u'?'; });
    if (!IsValidComponent(literal))
        return Fail(ERROR_INVALID_NAME, INVALID_HANDLE_VALUE);
    auto search = std::make_shared<HostSearch>(ListMatches(folder.path, last));
    // An empty last part, as in "docs\", or no match fails. The first entry is taken before the
    // handle exists, so FindNextFileW continues from the second.
    if (last.empty() || !search->Next(data))
        return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    return InsertHandle(search);
}

BOOL FindNextHostFile(HANDLE handle, WIN32_FIND_DATAW &data)
{
    // Only a search handle is accepted; a file handle fails as invalid.
    auto search = LookupHandleAs<HostSearch>(handle);
    if (!search)
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    if (!search->Next(data))
        return Fail(ERROR_NO_MORE_FILES, FALSE);
    return TRUE;
}

BOOL CloseHostSearch(HANDLE handle)
{
    // The type check comes first, so FindClose cannot close a file or device handle.
    if (!LookupHandleAs<HostSearch>(handle) || !RemoveHandle(handle))
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    return TRUE;
}

} // namespace hosted::devmgr

// ---------------------------------------------------------------------------
// C streams
// ---------------------------------------------------------------------------

static FILE *OpenStream(const WCHAR *filename, const WCHAR *mode)
{
    // Same mapping and errors as CreateFileW, but the mode string goes to the host fopen unchanged
    // apart from UTF-8 conversion.
    if (!filename || !mode)
        return hosted::devmgr::Fail(ERROR_INVALID_PARAMETER, static_cast<FILE *>(nullptr));
    hosted::devmgr::HostPath target = hosted::devmgr::Map(filename);
    if (target.error)
        return hosted::devmgr::Fail(target.error, static_cast<FILE *>(nullptr));
    // The host would open a folder for reading; the device's file system does not.
    std::error_code ec;
    // The directory check runs before fopen; a path that does not exist passes it and lets fopen
    // decide.
    if (std::filesystem::is_directory(target.path, ec))
        return hosted::devmgr::Fail(ERROR_ACCESS_DENIED, static_cast<FILE *>(nullptr));
    FILE *file = std::fopen(target.path.string().c_str(), hosted::ToUtf8(mode).c_str());
    // Only a missing file is told apart; every other host failure becomes ERROR_ACCESS_DENIED.
    if (!file)
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    return file;
}

// Opens are traced under "files" with the error of a failed one.
extern "C" FILE *_wfopen(const WCHAR *filename, const WCHAR *mode)
{
    FILE *file = OpenStream(filename, mode);
    // Null arguments print as "NULL". The temporary error string lives until this full statement
    // ends, so its c_str stays valid throughout the trace call.
    hosted::peers::TraceF("files", "_wfopen(\"%s\", \"%s\") -> %s",
                          filename ? hosted::ToUtf8(filename).c_str() : "NULL",
                          mode ? hosted::ToUtf8(mode).c_str() : "NULL",
                          file ? "opened" : ("error " + std::to_string(GetLastError())).c_str());
    return file;
}
