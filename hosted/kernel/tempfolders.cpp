// Folders of a run in the host's temporary folder: each locked and marked as the run's own, removed at exit, and left ones removed by a later run.
#include <hosted/tempfolders.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A folder a run made for itself is locked (flock) as long as the run
// lives, on the folder itself and on its mark: a file of this name in it
// whose text names the folder.  The folder's own lock is what runs of
// builds before the marks keep off; the mark is what a run of this build
// looks for.  The locks go with the last descriptor, so they go when the
// run ends, however it ends.  The mark is written and locked under
// kMarkMaking and only then renamed to kMark, so it is never seen at its
// name unlocked while its run lives; a folder without it is never taken for
// a left one.
constexpr const char *kMark = ".pxa-folder";
constexpr const char *kMarkMaking = ".pxa-folder.new";
constexpr std::string_view kMarkHeading =
    "A temporary folder of a run of the hosted platform, removed once the run has gone.\n";

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Folders a run of an earlier build may take from under a run making one
// before its lock is in; after so many, the run does without.
constexpr int kMakingAttempts = 8;

// A folder of this run, open and locked (-1 where the file system has no
// locks), and its mark, open and locked (-1 where it could not be made: the
// folder is then the run's without a mark).  A child forked from the run
// shares the locks but leaves the folder to the run.
struct Folder {
    fs::path path;
    int fd;
    int mark;
    pid_t owner;
};

struct Folders {
    std::mutex mutex;
    std::vector<Folder> made;
};

Folders &TheFolders()
{
    // Never destroyed: the folders are removed at the very end of the run.
    static Folders *folders = new Folders;
    return *folders;
}

bool IsLower(char c)
{
    return c >= 'a' && c <= 'z';
}

bool IsAlnum(char c)
{
    return IsLower(c) || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// "pxa-<kind>-XXXXXX": a kind of lower-case letters and mkdtemp's six
// letters and digits.
bool IsFolderName(std::string_view name)
{
    constexpr std::string_view kPrefix = "pxa-";
    constexpr size_t kUnique = 6;
    if (!name.starts_with(kPrefix) || name.size() < kPrefix.size() + 2 + kUnique ||
        name[name.size() - kUnique - 1] != '-')
        return false;
    std::string_view kind = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kUnique - 1);
    std::string_view unique = name.substr(name.size() - kUnique);
    return std::all_of(kind.begin(), kind.end(), IsLower) &&
           std::all_of(unique.begin(), unique.end(), IsAlnum);
}

// The host's temporary folder: TMPDIR, else /tmp.
fs::path HostTemporaryFolder()
{
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : base;
}

// The folder that holds the run's folders, open (TMPDIR may be a link).
int OpenParent(const fs::path &path)
{
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool IsSameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file open on fd is the one st was taken of.
bool IsSameFile(int fd, const struct stat &st)
{
    struct stat held;
    return fstat(fd, &held) == 0 && IsSameFile(held, st);
}

// The folder open on fd is still the one at path (not removed, nor another
// made at its name since).
bool IsStillAt(int fd, const fs::path &path)
{
    struct stat named;
    return lstat(path.c_str(), &named) == 0 && IsSameFile(fd, named);
}

// The folder open on fd is still the one named name in the folder open on
// parent.
bool IsStillIn(int parent, const std::string &name, int fd)
{
    struct stat named;
    return fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && IsSameFile(fd, named);
}

// The mark open on mark is still the one named kMark in the folder open on
// folder.
bool IsMarkStillIn(int mark, int folder)
{
    struct stat named;
    return fstatat(folder, kMark, &named, AT_SYMLINK_NOFOLLOW) == 0 && IsSameFile(mark, named);
}

int Lock(int fd, int how)
{
    int result;
    do
        result = flock(fd, how);
    while (result != 0 && errno == EINTR);
    return result;
}

// The names in the folder open on folder, read through a descriptor of its
// own (the folder's keeps its place and its lock); false when they cannot
// all be read.
bool ListNames(int folder, std::vector<std::string> &names)
{
    int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return false;
    DIR *dir = fdopendir(listing);
    if (!dir) {
        close(listing);
        return false;
    }
    for (;;) {
        errno = 0;
        const struct dirent *entry = readdir(dir);
        if (!entry)
            break;
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    bool complete = errno == 0;
    closedir(dir);
    return complete;
}

// Whether the folder open on fd is as mkdtemp makes one: this user's, open
// to no one else, and empty.
bool IsAsMade(int fd)
{
    struct stat st;
    std::vector<std::string> names;
    return fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) == 0 &&
           ListNames(fd, names) && names.empty();
}

// ---------------------------------------------------------------------------
// The mark
// ---------------------------------------------------------------------------

// Which file is open on fd: its device and inode, and its birth time where
// the file system keeps one.  A copy is another file; the birth time also
// tells apart a copy that was given the number of a removed original.  ""
// when it cannot be told.
std::string Identity(int fd)
{
    struct statx st;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0 || !(st.stx_mask & STATX_INO))
        return {};
    char text[128];
    int length = std::snprintf(text, sizeof(text), "device %u:%u, inode %llu", st.stx_dev_major,
                               st.stx_dev_minor, static_cast<unsigned long long>(st.stx_ino));
    if (st.stx_mask & STATX_BTIME)
        std::snprintf(text + length, sizeof(text) - length, ", born %lld.%09u",
                      static_cast<long long>(st.stx_btime.tv_sec), st.stx_btime.tv_nsec);
    return text;
}

// The text of the mark of the folder named name in the folder open on
// parent, open on folder: it names that one folder at that one place, so a
// copy, a renamed folder or one moved elsewhere does not fit the mark it
// holds.  "" when the folders cannot be told.
std::string MarkText(int parent, int folder, std::string_view name)
{
    std::string in = Identity(parent);
    std::string self = Identity(folder);
    if (in.empty() || self.empty())
        return {};
    std::string text(kMarkHeading);
    text.append("folder ").append(name).append(": ").append(self).append("\n");
    text.append("in: ").append(in).append("\n");
    return text;
}

// Marks the fresh folder named name in parent, open on folder, as the run's
// own; the mark's descriptor, locked, or -1 when it cannot be marked (a
// file system without locks): the folder is the run's all the same, but
// one a killed run leaves then stays.
int Mark(int parent, int folder, const std::string &name)
{
    std::string text = MarkText(parent, folder, name);
    if (text.empty())
        return -1;
    int mark = openat(folder, kMarkMaking, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (mark < 0)
        return -1;
    if (Lock(mark, LOCK_EX) != 0 ||
        write(mark, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        renameat(folder, kMarkMaking, folder, kMark) != 0) {
        unlinkat(folder, kMarkMaking, 0);
        close(mark);
        return -1;
    }
    return mark;
}

// The mark in the folder named name in parent, open on folder, open and
// locked here, when the folder is one a run made there and the run has
// gone: a regular file of this user's whose text names this folder at this
// place and whose lock no run holds; else -1.  A mark of another text stays
// unproven, whatever made it: that of a copy, of a moved or renamed folder,
// of a build whose marks named no folder.
int TakeLeftMark(int parent, int folder, const std::string &name)
{
    std::string expected = MarkText(parent, folder, name);
    if (expected.empty())
        return -1;
    int mark = openat(folder, kMark, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (mark < 0)
        return -1;
    struct stat st;
    std::string text(expected.size() + 1, '\0');
    if (fstat(mark, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        Lock(mark, LOCK_EX | LOCK_NB) != 0 ||
        pread(mark, text.data(), text.size(), 0) != static_cast<ssize_t>(expected.size()) ||
        text.compare(0, expected.size(), expected) != 0) {
        close(mark);
        return -1;
    }
    return mark;
}

// ---------------------------------------------------------------------------
// Removal
// ---------------------------------------------------------------------------

// What statx tells of the file named name in the folder open on folder
// (with AT_EMPTY_PATH and "", of the file open on it), links not followed.
bool StatxAt(int folder, const char *name, int flags, struct statx &st)
{
    return statx(folder, name, flags | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO, &st) == 0;
}

bool IsSameFile(const struct statx &a, const struct statx &b)
{
    return a.stx_dev_major == b.stx_dev_major && a.stx_dev_minor == b.stx_dev_minor &&
           a.stx_ino == b.stx_ino;
}

// Whether the file st tells of is where something is mounted in the folder
// in tells of: the root of a mount, a folder or a file bound there or
// another file system, as the kernel tells (Linux 5.8 on); or, for a
// folder, one of another file system (before 5.8, that is all that is
// told of a folder).  A file (anything but a folder) of another device is
// not taken for a mount: on an overlay whose layers lie on different file
// systems, every file reports its layer's device, not its folder's.  One
// mounted on that the kernel does not tell of cannot be unlinked (EBUSY)
// and stays all the same.
bool IsMountedIn(const struct statx &st, const struct statx &in)
{
    return (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) ||
           (S_ISDIR(st.stx_mode) &&
            (st.stx_dev_major != in.stx_dev_major || st.stx_dev_minor != in.stx_dev_minor));
}

// Removes what is in the folder open on folder but the entry named keep,
// through descriptors: each entry by its name in the folder held, each
// folder in it emptied through a descriptor of its own, so that nothing
// renamed meanwhile leads the removal out of the folder.  Whatever is
// mounted there stays, with all that is in it: another file system, or a
// folder or a file of this one bound there (a folder of the user's shared
// with the device).  True when all of it went.
bool Empty(int folder, std::string_view keep)
{
    struct statx held;
    std::vector<std::string> names;
    if (!StatxAt(folder, "", AT_EMPTY_PATH, held) || !ListNames(folder, names))
        return false;
    bool emptied = true;
    for (const std::string &name : names) {
        if (name == keep)
            continue;
        struct statx st;
        if (!StatxAt(folder, name.c_str(), 0, st)) {
            emptied = emptied && errno == ENOENT;
            continue;
        }
        bool removed = false;
        if (IsMountedIn(st, held)) {
            // Kept, and the folder with it.
        } else if (!S_ISDIR(st.stx_mode)) {
            removed = unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
        } else {
            // Mounted on since it was looked at, the folder opened is the
            // mount's.
            int inner = openat(folder, name.c_str(), kFolderFlags);
            struct statx opened;
            removed = inner >= 0 && StatxAt(inner, "", AT_EMPTY_PATH, opened) &&
                      IsSameFile(opened, st) && !IsMountedIn(opened, held) && Empty(inner, {}) &&
                      unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0;
            if (inner >= 0)
                close(inner);
        }
        emptied = emptied && removed;
    }
    return emptied;
}

// Removes the folder named name in parent, open on folder, through the
// descriptors held: what is in it, then its mark (so a folder not wholly
// removed stays marked for a later run to finish), then the folder itself,
// by its name, if that still names it (a folder renamed meanwhile stays).
void RemoveFolder(int parent, const std::string &name, int folder)
{
    if (!Empty(folder, kMark))
        return;
    unlinkat(folder, kMark, 0);
    if (IsStillIn(parent, name, folder))
        unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// Removes the folders in the folder open on parent that runs which have
// gone left behind: a folder of this user's (not a link to one) whose mark
// names it and whose mark and own locks no run holds.  Both locks are held
// while the folder goes, so no other run takes it meanwhile, and the folder
// and the mark must still be the ones at their names once they are held.
// Any other folder is kept, whatever is in it.
void RemoveLeftFolders(int parent)
{
    std::vector<std::string> names;
    ListNames(parent, names);
    for (const std::string &name : names) {
        if (!IsFolderName(name))
            continue;
        int folder = openat(parent, name.c_str(), kFolderFlags);
        if (folder < 0)
            continue;
        struct stat st;
        if (fstat(folder, &st) == 0 && st.st_uid == geteuid()) {
            int mark = TakeLeftMark(parent, folder, name);
            if (mark >= 0 && Lock(folder, LOCK_EX | LOCK_NB) == 0 && IsStillIn(parent, name, folder) &&
                IsMarkStillIn(mark, folder))
                RemoveFolder(parent, name, folder);
            if (mark >= 0)
                close(mark);
        }
        close(folder);
    }
}

} // namespace

namespace hosted {

std::string MakeTemporaryFolder(std::string_view kind)
{
    fs::path base = HostTemporaryFolder();
    Folders &folders = TheFolders();
    std::lock_guard<std::mutex> lock(folders.mutex);
    int parent = OpenParent(base);
    if (parent < 0)
        return {};
    RemoveLeftFolders(parent);
    std::string made;
    for (int attempt = 0; made.empty() && attempt < kMakingAttempts; ++attempt) {
        std::string path = (base / ("pxa-" + std::string(kind) + "-XXXXXX")).string();
        if (!mkdtemp(path.data()))
            break;
        std::string name = fs::path(path).filename().string();
        // Until its lock is in, a run of an earlier build may take the
        // fresh folder for a left one and remove it, at any moment: before
        // the run has opened it, or after.  A folder taken is not at its
        // name once the run has marked it; the run then makes another, and
        // never removes by its name a folder it does not hold.  Unmarked,
        // it is no run's left folder for a run of this build.  A folder
        // made at the freed name before the run opened it is not the run's
        // unless it is as mkdtemp makes one: any other (another user's,
        // open to others, with something in it) stays as it is, and the
        // run makes another.
        int fd = openat(parent, name.c_str(), kFolderFlags);
        if (fd < 0) {
            if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
                continue;
            break;
        }
        if (!IsAsMade(fd)) {
            close(fd);
            continue;
        }
        auto isStillThere = [&] { return IsStillIn(parent, name, fd) && IsStillAt(fd, path); };
        bool locked = Lock(fd, LOCK_EX) == 0;
        int mark = locked && isStillThere() ? Mark(parent, fd, name) : -1;
        if (!isStillThere()) {
            if (mark >= 0)
                close(mark);
            close(fd);
            continue;
        }
        folders.made.push_back({path, fd, mark, getpid()});
        made = path;
    }
    close(parent);
    return made;
}

void RemoveLeftTemporaryFolders()
{
    Folders &folders = TheFolders();
    std::lock_guard<std::mutex> lock(folders.mutex);
    int parent = OpenParent(HostTemporaryFolder());
    if (parent < 0)
        return;
    RemoveLeftFolders(parent);
    close(parent);
}

void RemoveTemporaryFolders()
{
    Folders &folders = TheFolders();
    std::lock_guard<std::mutex> lock(folders.mutex);
    for (const Folder &folder : folders.made) {
        if (folder.owner == getpid()) {
            std::string name = folder.path.filename().string();
            int parent = OpenParent(folder.path.parent_path());
            if (parent >= 0 && IsStillIn(parent, name, folder.fd))
                RemoveFolder(parent, name, folder.fd);
            if (parent >= 0)
                close(parent);
        }
        if (folder.mark >= 0)
            close(folder.mark);
        close(folder.fd);
    }
    folders.made.clear();
}

} // namespace hosted

namespace {

// At exit, after the exit handlers: a leak report still reads the copies of
// program images.
__attribute__((destructor)) void RemoveAtExit()
{
    hosted::RemoveTemporaryFolders();
}

} // namespace
