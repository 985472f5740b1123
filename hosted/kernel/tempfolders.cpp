// Folders of a run in the host's temporary folder: each made locked, removed at exit, and left ones removed by the next run.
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

// A folder of this run and the descriptor whose lock (flock) says, as long
// as the run lives, that the folder is in use.  The lock goes with the last
// descriptor, so it goes when the run ends, however it ends.  A child
// forked from the run shares the lock but leaves the folder to the run.
struct Folder {
    fs::path path;
    int fd;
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

int OpenFolder(const fs::path &path)
{
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The folder open on fd is still the one at path (not removed, nor another
// made at its name since).
bool IsStillAt(int fd, const fs::path &path)
{
    struct stat held, named;
    return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

int Lock(int fd, int how)
{
    int result;
    do
        result = flock(fd, how);
    while (result != 0 && errno == EINTR);
    return result;
}

// Removes the folders in base that runs which have gone left behind: a
// folder of this user's whose lock no run holds.  The lock is held while the
// folder goes, so no other run takes it meanwhile.
void RemoveLeftFolders(const fs::path &base)
{
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        fs::path path = it->path();
        if (!IsFolderName(path.filename().string()))
            continue;
        int fd = OpenFolder(path);
        if (fd < 0)
            continue;
        struct stat st;
        if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && Lock(fd, LOCK_EX | LOCK_NB) == 0 &&
            IsStillAt(fd, path)) {
            std::error_code removal;
            fs::remove_all(path, removal);
        }
        close(fd);
    }
}

} // namespace

namespace hosted {

std::string HostTemporaryFolder()
{
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    return ec ? "/tmp" : base.string();
}

std::string MakeTemporaryFolder(std::string_view kind)
{
    fs::path base = HostTemporaryFolder();
    Folders &folders = TheFolders();
    std::lock_guard<std::mutex> lock(folders.mutex);
    RemoveLeftFolders(base);
    // The folder exists before its lock is taken, so another run removing
    // left folders may take it for one in between; once the lock is held,
    // the folder is still at its name only if that did not happen.  Where
    // the file system has no locks, no run removes the folder but its own.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string path = (base / ("pxa-" + std::string(kind) + "-XXXXXX")).string();
        if (!mkdtemp(path.data()))
            return {};
        int fd = OpenFolder(path);
        if (fd < 0) {
            rmdir(path.c_str());
            return {};
        }
        if (Lock(fd, LOCK_EX) != 0 || IsStillAt(fd, path)) {
            folders.made.push_back({path, fd, getpid()});
            return path;
        }
        close(fd);
    }
    return {};
}

void RemoveTemporaryFolders()
{
    Folders &folders = TheFolders();
    std::lock_guard<std::mutex> lock(folders.mutex);
    for (const Folder &folder : folders.made) {
        std::error_code ec;
        if (folder.owner == getpid())
            fs::remove_all(folder.path, ec);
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
