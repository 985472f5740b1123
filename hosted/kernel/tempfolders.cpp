// Folders of a run in the host's temporary folder: each marked as the run's own, removed at exit, and left ones removed by a later run.
#include <hosted/tempfolders.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The mark of a folder a run made for itself: a file of this name and
// content in it, locked (flock) by the run as long as it lives.  The lock
// goes with the last descriptor, so it goes when the run ends, however it
// ends.  The mark is written and locked under kMarkMaking and only then
// renamed to kMark, so it is never seen at its name unlocked while its run
// lives; a folder without it is never taken for a left one.
constexpr const char *kMark = ".pxa-folder";
constexpr const char *kMarkMaking = ".pxa-folder.new";
constexpr std::string_view kMarkText =
    "A temporary folder of a run of the hosted platform, removed once the run has gone.\n";

// A folder of this run, open, and its mark, open and locked (-1 where the
// file system has no locks: the folder is then the run's without a mark).
// A child forked from the run shares the lock but leaves the folder to the
// run.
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

int OpenFolder(const fs::path &path)
{
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool IsSameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder open on fd is still the one at path (not removed, nor another
// made at its name since).
bool IsStillAt(int fd, const fs::path &path)
{
    struct stat held, named;
    return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && IsSameFile(held, named);
}

// The mark open on mark is still the one named kMark in the folder open on
// folder.
bool IsMarkStillIn(int mark, int folder)
{
    struct stat held, named;
    return fstat(mark, &held) == 0 && fstatat(folder, kMark, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           IsSameFile(held, named);
}

int Lock(int fd, int how)
{
    int result;
    do
        result = flock(fd, how);
    while (result != 0 && errno == EINTR);
    return result;
}

// Marks the fresh folder open on folder as the run's own; the mark's
// descriptor, locked, or -1 when it cannot be marked (a file system without
// locks): the folder is the run's all the same, but one a killed run leaves
// then stays.
int Mark(int folder)
{
    int mark = openat(folder, kMarkMaking, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (mark < 0)
        return -1;
    if (Lock(mark, LOCK_EX) != 0 || write(mark, kMarkText.data(), kMarkText.size()) !=
                                        static_cast<ssize_t>(kMarkText.size()) ||
        renameat(folder, kMarkMaking, folder, kMark) != 0) {
        unlinkat(folder, kMarkMaking, 0);
        close(mark);
        return -1;
    }
    return mark;
}

// The mark in the folder open on folder, open and locked here, when the
// folder is one a run made and the run has gone: a regular file of this
// user's with the mark's content whose lock no run holds; else -1.
int TakeLeftMark(int folder)
{
    int mark = openat(folder, kMark, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (mark < 0)
        return -1;
    struct stat st;
    char text[kMarkText.size() + 1];
    if (fstat(mark, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        Lock(mark, LOCK_EX | LOCK_NB) != 0 ||
        pread(mark, text, sizeof(text), 0) != static_cast<ssize_t>(kMarkText.size()) ||
        std::string_view(text, kMarkText.size()) != kMarkText) {
        close(mark);
        return -1;
    }
    return mark;
}

// Removes the folder at path, open on folder: what is in it, then its mark
// (so a folder not wholly removed stays marked for a later run to finish),
// then the folder.
void RemoveFolder(const fs::path &path, int folder)
{
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() != kMark)
            entries.push_back(it->path());
    }
    bool emptied = !ec;
    for (const fs::path &entry : entries) {
        std::error_code removal;
        fs::remove_all(entry, removal);
        emptied = emptied && !removal;
    }
    if (!emptied)
        return;
    unlinkat(folder, kMark, 0);
    rmdir(path.c_str());
}

// Removes the folders in base that runs which have gone left behind: a
// folder of this user's (not a link to one) that holds a mark whose lock no
// run holds.  The lock is held while the folder goes, so no other run takes
// it meanwhile, and the folder and the mark must still be the ones at their
// names once it is held.  Any other folder is kept, whatever is in it.
void RemoveLeftFolders(const fs::path &base)
{
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        fs::path path = it->path();
        if (!IsFolderName(path.filename().string()))
            continue;
        int folder = OpenFolder(path);
        if (folder < 0)
            continue;
        struct stat st;
        if (fstat(folder, &st) == 0 && st.st_uid == geteuid()) {
            int mark = TakeLeftMark(folder);
            if (mark >= 0 && IsStillAt(folder, path) && IsMarkStillIn(mark, folder))
                RemoveFolder(path, folder);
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
    RemoveLeftFolders(base);
    std::string path = (base / ("pxa-" + std::string(kind) + "-XXXXXX")).string();
    if (!mkdtemp(path.data()))
        return {};
    // Unmarked, the fresh folder is no run's left folder, so no other run
    // removes it before the mark is in.
    int fd = OpenFolder(path);
    if (fd < 0) {
        rmdir(path.c_str());
        return {};
    }
    folders.made.push_back({path, fd, Mark(fd), getpid()});
    return path;
}

void RemoveLeftTemporaryFolders()
{
    Folders &folders = TheFolders();
    std::lock_guard<std::mutex> lock(folders.mutex);
    RemoveLeftFolders(HostTemporaryFolder());
}

void RemoveTemporaryFolders()
{
    Folders &folders = TheFolders();
    std::lock_guard<std::mutex> lock(folders.mutex);
    for (const Folder &folder : folders.made) {
        if (folder.owner == getpid() && IsStillAt(folder.fd, folder.path))
            RemoveFolder(folder.path, folder.fd);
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
