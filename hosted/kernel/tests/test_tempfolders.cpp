// The folders a run keeps in the host's temporary folder (program copies, the file root): in TMPDIR, kept while the run lives (against runs of earlier builds too, a fresh folder they take replaced, one made at its name then left alone), gone after any end of it, folders no run marked for themselves kept (copies and moved ones too), what is mounted in a run's folder, and TMPDIR on an overlay; the file root holds only what programs put there; without a folder, no file root.
#include "child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifndef TEMPFOLDER_RUN
#error "TEMPFOLDER_RUN must name the tempfolder_run program"
#endif

namespace {

using child_test::Child;
using child_test::End;
using child_test::TempDir;

namespace fs = std::filesystem;

// A run of tempfolder_run with TMPDIR at the test's folder (or the folder
// given) and the settings given, ended as told (its argument); its output
// until it has said what it made.
struct PlatformRun {
    Child child;
    bool madeBoth = false;

    PlatformRun(const std::string &tmpdir, const std::string &how,
                std::vector<std::string> settings = {})
        : child(TEMPFOLDER_RUN, {how}, WithTmpdir(tmpdir, std::move(settings)))
    {
        madeBoth = child.ReadUntil("made: pxa-files-") && child.ReadUntil(" pxa-modules-");
    }
    PlatformRun(const TempDir &tmp, const std::string &how, std::vector<std::string> settings = {})
        : PlatformRun(tmp.Path(), how, std::move(settings))
    {
    }

    static std::vector<std::string> WithTmpdir(const std::string &tmpdir,
                                               std::vector<std::string> settings)
    {
        settings.push_back("TMPDIR=" + tmpdir);
        return settings;
    }
};

// A run killed once it has said what it made: it leaves its folders.
void RunKilled(const std::string &tmpdir)
{
    PlatformRun killed(tmpdir, "kill");
    EXPECT_TRUE(killed.madeBoth) << killed.child.output;
    EXPECT_EQ(killed.child.Wait(), child_test::Signalled(SIGKILL)) << killed.child.output;
}

// A run with TMPDIR at tmpdir that makes its folders (first removing those
// of runs that have gone) and exits, removing its own.
void RunToExit(const std::string &tmpdir)
{
    PlatformRun run(tmpdir, "exit");
    EXPECT_TRUE(run.madeBoth) << run.child.output;
    EXPECT_EQ(run.child.Wait(), child_test::Exited(0)) << run.child.output;
}

// How a run ends, and how that shows.
struct Ending {
    const char *how;
    End end;        // the end it must have (the report's exit status varies)
    bool report;    // ended by a sanitizer's report
};

const Ending kEndings[] = {
    {"exit", child_test::Exited(0), false},
    {"exit-at-once", child_test::Exited(3), false}, // _exit: no exit handlers, as vmodule's "not shut down"
    {"abort", child_test::Signalled(SIGABRT), false},
    {"kill", child_test::Signalled(SIGKILL), false}, // as the test main ends a case at its limit
    {"term", child_test::Signalled(SIGTERM), false},
#ifdef TEMPFOLDER_RUN_SANITIZED
    {"report", {}, true},
#endif
};

// However a run ends, its folders are gone once the next run has made its
// own: a run removes its folders at exit, and one that could not is
// followed by a run that removes the folders whose run has gone.
TEST(TemporaryFolders, NothingIsLeftAfterAnyEndOnceTheNextRunHasMadeItsFolders)
{
    for (const Ending &ending : kEndings) {
        SCOPED_TRACE(ending.how);
        TempDir tmp;
        ASSERT_FALSE(tmp.Path().empty());
        {
            PlatformRun run(tmp, ending.how);
            ASSERT_TRUE(run.child.Started());
            EXPECT_TRUE(run.madeBoth) << run.child.output;
            End end = run.child.Wait();
            if (ending.report) {
                EXPECT_FALSE(end.signalled) << child_test::Describe(end);
                EXPECT_NE(end.code, 0) << child_test::Describe(end);
                EXPECT_NE(run.child.output.find("Sanitizer"), std::string::npos) << run.child.output;
            } else {
                EXPECT_EQ(end, ending.end) << child_test::Describe(end) << "\n" << run.child.output;
            }
        }
        if (ending.end == child_test::Exited(0)) {
            EXPECT_EQ(tmp.Entries(), std::vector<std::string>{}) << "a run removes its own at exit";
        }

        RunToExit(tmp.Path());
        EXPECT_EQ(tmp.Entries(), std::vector<std::string>{});
    }
}

// The folders of a run that lives are left alone by the runs beside it,
// with what is in them.
TEST(TemporaryFolders, ARunsFoldersStayWhileItLives)
{
    TempDir tmp;
    ASSERT_FALSE(tmp.Path().empty());
    PlatformRun living(tmp, "wait");
    ASSERT_TRUE(living.madeBoth) << living.child.output;
    std::vector<std::string> made = tmp.Entries();
    ASSERT_EQ(made.size(), 2u);

    RunToExit(tmp.Path());
    EXPECT_EQ(tmp.Entries(), made);
    RunKilled(tmp.Path());
    PlatformRun after(tmp, "exit");
    EXPECT_EQ(after.child.Wait(), child_test::Exited(0)) << after.child.output;
    EXPECT_EQ(tmp.Entries(), made) << "only the killed run's folders went";
    for (const std::string &folder : made) {
        std::string inside = folder.starts_with("pxa-files-") ? "root/left.txt" : "libloaderfixture.1.so";
        EXPECT_TRUE(fs::exists(fs::path(tmp.Path()) / folder / inside)) << folder;
    }

    living.child.CloseInput();
    EXPECT_EQ(living.child.Wait(), child_test::Exited(0)) << living.child.output;
    EXPECT_EQ(tmp.Entries(), std::vector<std::string>{});
}

// Whether a run of a build before the marks would take the folder at path
// for one its run left, as such a run looked: a folder of this user's (not
// a link to one) whose own lock (flock) it can take.
bool EarlierBuildTakes(const fs::path &path, std::string &why)
{
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        why = "not opened";
        return false;
    }
    struct stat st;
    bool takes = fstat(fd, &st) == 0 && st.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0;
    why = takes ? "lock taken" : std::string("lock refused: ") + std::strerror(errno);
    close(fd);
    return takes;
}

// A run holds the lock on each of its folders themselves while it lives,
// so a run of a build before the marks, which judges a folder by that lock
// alone, keeps off them; the lock goes with the run.
TEST(TemporaryFolders, ARunHoldsTheLockOnEachOfItsFoldersThatEarlierBuildsLookFor)
{
    TempDir tmp;
    ASSERT_FALSE(tmp.Path().empty());
    fs::path base = tmp.Path();
    PlatformRun living(tmp, "wait");
    ASSERT_TRUE(living.madeBoth) << living.child.output;
    std::vector<std::string> made = tmp.Entries();
    ASSERT_EQ(made.size(), 2u);
    for (const std::string &folder : made) {
        std::string why;
        EXPECT_FALSE(EarlierBuildTakes(base / folder, why)) << folder << ": " << why;
    }

    RunKilled(tmp.Path());
    std::vector<std::string> left;
    for (const std::string &folder : tmp.Entries()) {
        if (std::find(made.begin(), made.end(), folder) == made.end())
            left.push_back(folder);
    }
    ASSERT_EQ(left.size(), 2u);
    for (const std::string &folder : left) {
        std::string why;
        EXPECT_TRUE(EarlierBuildTakes(base / folder, why)) << folder << ": " << why;
    }

    living.child.CloseInput();
    EXPECT_EQ(living.child.Wait(), child_test::Exited(0)) << living.child.output;
    PlatformRun after(tmp, "exit");
    EXPECT_EQ(after.child.Wait(), child_test::Exited(0)) << after.child.output;
    EXPECT_EQ(tmp.Entries(), std::vector<std::string>{});
}

// The mark a run puts in each folder it makes, and the first line of its
// text, which was all of it in builds whose marks named no folder.
constexpr const char *kMark = ".pxa-folder";
constexpr const char *kMarkText =
    "A temporary folder of a run of the hosted platform, removed once the run has gone.\n";

// Which file is at path, as a mark gives it: "device M:N, inode I", then
// ", born S.NNNNNNNNN" where the file system keeps a birth time.
std::string Identity(const fs::path &path, int flags)
{
    struct statx st;
    if (statx(AT_FDCWD, path.c_str(), flags, STATX_INO | STATX_BTIME, &st) != 0)
        return "(no such file)";
    std::string text = "device " + std::to_string(st.stx_dev_major) + ":" +
                       std::to_string(st.stx_dev_minor) + ", inode " + std::to_string(st.stx_ino);
    if (st.stx_mask & STATX_BTIME) {
        char born[48];
        std::snprintf(born, sizeof(born), ", born %lld.%09u", static_cast<long long>(st.stx_btime.tv_sec),
                      st.stx_btime.tv_nsec);
        text += born;
    }
    return text;
}

// The text of the mark a run puts in the folder named name in the
// temporary folder base, when that folder is the one at base / of: it names
// the folder and the temporary folder it is in.
std::string MarkFor(const fs::path &base, const std::string &of, const std::string &name)
{
    return std::string(kMarkText) + "folder " + name + ": " +
           Identity(base / of, AT_SYMLINK_NOFOLLOW) + "\nin: " + Identity(base, 0) + "\n";
}

size_t Count(const std::string &text, std::string_view part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

std::string ReadFile(const fs::path &path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Something of the user's in the temporary folder: a folder (nothing
// else given), a file with its text, a link to its target, or a file with
// the text of the mark a run would put in the folder markOf, named markAs
// (markOf's own name when not given).
struct Entry {
    const char *path;
    const char *text = nullptr;
    const char *target = nullptr;
    const char *markOf = nullptr;
    const char *markAs = nullptr;
};

// Folders whose names fit a run's but which no run marked as its own.
const Entry kUsersEntries[] = {
    {"pxa-release-v2beta", nullptr, nullptr},
    {"pxa-release-v2beta/keep.txt", "release\n", nullptr},
    {"pxa-notes-backup", nullptr, nullptr},
    {"pxa-notes-backup/keep.txt", "notes\n", nullptr},
    {"pxa-files-backup", nullptr, nullptr},
    {"pxa-files-backup/keep.txt", "files\n", nullptr},
    // As a run's fresh folder is before its mark is in.
    {"pxa-files-Fresh1", nullptr, nullptr},
    // A mark not yet at its name.
    {"pxa-modules-Fresh2", nullptr, nullptr},
    {.path = "pxa-modules-Fresh2/.pxa-folder.new", .markOf = "pxa-modules-Fresh2"},
    // A mark of another text.
    {"pxa-files-Other1", nullptr, nullptr},
    {"pxa-files-Other1/.pxa-folder", "mine\n", nullptr},
    {"pxa-files-Other1/keep.txt", "other\n", nullptr},
    // A mark that is a folder.
    {"pxa-files-Dirmk1", nullptr, nullptr},
    {"pxa-files-Dirmk1/.pxa-folder", nullptr, nullptr},
    {"pxa-files-Dirmk1/keep.txt", "folder mark\n", nullptr},
    // A mark that is a link to a file of the mark's text.
    {"pxa-files-Link01", nullptr, nullptr},
    {"marks", nullptr, nullptr},
    {.path = "marks/mark.txt", .markOf = "pxa-files-Link01"},
    {"pxa-files-Link01/.pxa-folder", nullptr, "../marks/mark.txt"},
    {"pxa-files-Link01/keep.txt", "linked mark\n", nullptr},
    // A link to a marked folder.
    {"elsewhere", nullptr, nullptr},
    {.path = "elsewhere/.pxa-folder", .markOf = "elsewhere", .markAs = "pxa-files-Sym001"},
    {"elsewhere/keep.txt", "elsewhere\n", nullptr},
    {"pxa-files-Sym001", nullptr, "elsewhere"},
    // A mark of a build whose marks named no folder: whether this folder is
    // the one it was put in, and not a copy, cannot be told.
    {"pxa-files-Early1", nullptr, nullptr},
    {"pxa-files-Early1/.pxa-folder", kMarkText, nullptr},
    {"pxa-files-Early1/keep.txt", "early\n", nullptr},
};

// Only what a run marked as its own goes: the user's folders of such names
// stay, with what is in them, beside a run that makes folders after one
// that left its own.
TEST(TemporaryFolders, FoldersNoRunMarkedStay)
{
    TempDir tmp;
    ASSERT_FALSE(tmp.Path().empty());
    fs::path base = tmp.Path();
    std::map<std::string, std::string> texts;
    for (const Entry &entry : kUsersEntries) {
        std::error_code ec;
        if (entry.markOf)
            texts[entry.path] = MarkFor(base, entry.markOf, entry.markAs ? entry.markAs : entry.markOf);
        else if (entry.text)
            texts[entry.path] = entry.text;
        if (entry.target)
            fs::create_symlink(entry.target, base / entry.path, ec);
        else if (texts.contains(entry.path))
            std::ofstream(base / entry.path, std::ios::binary) << texts[entry.path];
        else
            fs::create_directory(base / entry.path, ec);
        ASSERT_FALSE(ec) << entry.path << ": " << ec.message();
    }
    std::vector<std::string> users = tmp.Entries();

    // (The user's names come first in what the run says it made.)
    PlatformRun killed(tmp, "kill");
    EXPECT_EQ(killed.child.Wait(), child_test::Signalled(SIGKILL)) << killed.child.output;
    std::vector<std::string> left;
    for (const std::string &name : tmp.Entries()) {
        if (std::find(users.begin(), users.end(), name) == users.end())
            left.push_back(name);
    }
    ASSERT_EQ(left.size(), 2u);
    for (const std::string &folder : left)
        EXPECT_EQ(ReadFile(base / folder / kMark), MarkFor(base, folder, folder)) << folder;

    PlatformRun next(tmp, "exit");
    EXPECT_EQ(next.child.Wait(), child_test::Exited(0)) << next.child.output;
    EXPECT_EQ(tmp.Entries(), users) << "the killed run's folders went, the user's stayed";
    for (const Entry &entry : kUsersEntries) {
        fs::path path = base / entry.path;
        std::error_code ec;
        if (entry.target)
            EXPECT_EQ(fs::read_symlink(path, ec), entry.target) << entry.path;
        else if (texts.contains(entry.path))
            EXPECT_EQ(ReadFile(path), texts[entry.path]) << entry.path;
        else
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(path, ec))) << entry.path;
    }
}

// What is in the folder at path, each entry by its path in it: a file's
// text, "(folder)", or "-> target" for a link.
std::map<std::string, std::string> Contents(const fs::path &path)
{
    std::map<std::string, std::string> contents;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = fs::relative(it->path(), path).string();
        if (it->is_symlink())
            contents[name] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            contents[name] = "(folder)";
        else
            contents[name] = ReadFile(it->path());
    }
    return contents;
}

// The folder of the given kind ("pxa-files-") in the temporary folder.
std::string FolderOfKind(const TempDir &tmp, std::string_view kind)
{
    for (const std::string &name : tmp.Entries()) {
        if (name.starts_with(kind))
            return name;
    }
    return {};
}

// A copy of the folder from, made as cp -a, cp -r or rsync -a make one:
// everything in it copied, the mark too.
void CopyFolder(const fs::path &from, const fs::path &to)
{
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// How a user keeps the folder a killed run left (left, in the test's
// temporary folder; other is another temporary folder beside it): what
// keeps it, and where the folder kept is.
struct Keeping {
    const char *what;
    fs::path (*keep)(const fs::path &left, const fs::path &other);
};

const Keeping kKeepings[] = {
    {"copied beside it",
     [](const fs::path &left, const fs::path &) {
         fs::path kept = left.parent_path() / "pxa-files-backup";
         CopyFolder(left, kept);
         return kept;
     }},
    {"renamed",
     [](const fs::path &left, const fs::path &) {
         fs::path kept = left.parent_path() / "pxa-files-backup";
         fs::rename(left, kept);
         return kept;
     }},
    {"renamed, then copied back under its own name",
     [](const fs::path &left, const fs::path &) {
         fs::path away = left.parent_path() / "pxa-files-backup";
         fs::rename(left, away);
         CopyFolder(away, left);
         return left;
     }},
    {"copied into another temporary folder under its own name",
     [](const fs::path &left, const fs::path &other) {
         fs::path kept = other / left.filename();
         CopyFolder(left, kept);
         return kept;
     }},
    {"moved into another temporary folder under its own name",
     [](const fs::path &left, const fs::path &other) {
         fs::path kept = other / left.filename();
         fs::rename(left, kept);
         return kept;
     }},
};

// A user keeps the file root a killed run left, with files of the user's
// in it, by copying or moving its folder; the mark comes with it, but names
// the folder it was made for, at its place.  A run then in the folder's
// temporary folder keeps the copy or the moved folder with all that is in
// it, while the folders the killed run left in place still go.
TEST(TemporaryFolders, ACopyOrAMoveOfARunsFolderStaysWithWhatIsInIt)
{
    for (const Keeping &keeping : kKeepings) {
        SCOPED_TRACE(keeping.what);
        TempDir tmp;
        ASSERT_FALSE(tmp.Path().empty());
        fs::path base = tmp.Path();
        fs::path other = base / "tmp2"; // (after the run's names in what it says it made)
        ASSERT_TRUE(fs::create_directory(other));
        RunKilled(tmp.Path());
        std::string files = FolderOfKind(tmp, "pxa-files-");
        std::string modules = FolderOfKind(tmp, "pxa-modules-");
        ASSERT_FALSE(files.empty());
        ASSERT_FALSE(modules.empty());
        std::ofstream(base / files / "root" / "keep.txt", std::ios::binary) << "the user's\n";
        fs::path kept = keeping.keep(base / files, other);
        std::map<std::string, std::string> keptContents = Contents(kept);
        ASSERT_TRUE(keptContents.contains(kMark)) << "the mark came with it";
        ASSERT_EQ(keptContents["root/keep.txt"], "the user's\n");

        RunToExit(kept.parent_path().string());
        EXPECT_TRUE(fs::is_directory(kept)) << kept;
        EXPECT_EQ(Contents(kept), keptContents) << kept;
        if (kept.parent_path() == base) {
            EXPECT_FALSE(fs::exists(base / modules)) << "the folders left in place went";
        }
    }
}

// A left folder goes with all that is in it, folders in folders too, but
// nothing outside it: links in it go, not what they lead to.
TEST(TemporaryFolders, ALeftFolderGoesWholeAndNothingOutsideIt)
{
    TempDir tmp;
    ASSERT_FALSE(tmp.Path().empty());
    fs::path base = tmp.Path();
    RunKilled(tmp.Path());
    std::string files = FolderOfKind(tmp, "pxa-files-");
    ASSERT_FALSE(files.empty());
    fs::path outside = base / "users"; // (after the run's names in what it says it made)
    fs::create_directories(outside / "inner");
    std::ofstream(outside / "kept.txt", std::ios::binary) << "outside\n";
    std::ofstream(outside / "inner" / "kept.txt", std::ios::binary) << "inside outside\n";
    std::map<std::string, std::string> outsideContents = Contents(outside);
    fs::path root = base / files / "root";
    fs::create_directories(root / "a" / "b" / "c");
    std::ofstream(root / "a" / "b" / "c" / "deep.txt", std::ios::binary) << "deep\n";
    std::ofstream(root / "a" / "one.txt", std::ios::binary) << "one\n";
    fs::create_directory_symlink(outside, root / "a" / "to-folder");
    fs::create_symlink(outside / "kept.txt", root / "to-file");
    fs::create_directory_symlink("../../users", root / "relative");

    RunToExit(tmp.Path());
    EXPECT_EQ(tmp.Entries(), std::vector<std::string>{"users"});
    EXPECT_EQ(Contents(outside), outsideContents);
}

// A program sees in its root only what programs put there, and nothing it
// does there reaches the run's own bookkeeping: a program that deletes all
// it sees leaves the run's folder marked, so a run killed then leaves a
// folder the next run removes.  PXA_FILE_ROOT names the root itself, kept
// after the run.
TEST(TemporaryFolders, TheFileRootHoldsOnlyWhatProgramsPutThere)
{
    struct Root {
        const char *what;
        const char *fileRoot; // PXA_FILE_ROOT, in the test's temporary folder
        std::vector<std::string> after;
    };
    const Root kRoots[] = {
        {"a folder of the run", nullptr, {}},
        {"PXA_FILE_ROOT", "mine", {"mine"}},
    };
    for (const Root &root : kRoots) {
        SCOPED_TRACE(root.what);
        TempDir tmp;
        ASSERT_FALSE(tmp.Path().empty());
        std::vector<std::string> settings{"TMPDIR=" + tmp.Path()};
        if (root.fileRoot)
            settings.push_back("PXA_FILE_ROOT=" + (fs::path(tmp.Path()) / root.fileRoot).string());
        Child run(TEMPFOLDER_RUN, {"root"}, settings);
        EXPECT_EQ(run.Wait(), child_test::Signalled(SIGKILL)) << run.output;
        EXPECT_NE(run.output.find("root at first:\n"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("root written: error 0\n"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("root with the file: left.txt\n"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("root emptied:\n"), std::string::npos) << run.output;
        if (root.fileRoot) {
            EXPECT_EQ(tmp.Entries(), root.after) << "no folder of the run";
        } else {
            std::string files = FolderOfKind(tmp, "pxa-files-");
            ASSERT_FALSE(files.empty());
            EXPECT_EQ(ReadFile(fs::path(tmp.Path()) / files / kMark), MarkFor(tmp.Path(), files, files));
        }

        PlatformRun next(tmp, "exit");
        EXPECT_EQ(next.child.Wait(), child_test::Exited(0)) << next.child.output;
        EXPECT_EQ(tmp.Entries(), root.after);
    }
}

// Without a folder of its own, the file root fails every file call as a
// missing path, and says why once, rather than put files in TMPDIR itself:
// here TMPDIR is a folder whose path leaves room for a file's name in it
// but not for a folder's "pxa-files-XXXXXX".
TEST(TemporaryFolders, WithoutAFolderTheFileRootFailsRatherThanUseTmpdirItself)
{
    TempDir tmp;
    ASSERT_FALSE(tmp.Path().empty());
    constexpr size_t kLength = PATH_MAX - 1 - std::string_view("/pxa-files-XXXXXX").size() + 3;
    static_assert(kLength + std::string_view("/left.txt").size() < PATH_MAX);
    std::string tmpdir = tmp.Path();
    while (tmpdir.size() < kLength) {
        size_t room = kLength - tmpdir.size();
        tmpdir += "/" + std::string(std::clamp<size_t>(room - 1, 1, 200), 'd'); // at most 1 over
    }
    std::error_code ec;
    ASSERT_TRUE(fs::create_directories(tmpdir, ec)) << ec.message();

    Child run(TEMPFOLDER_RUN, {"file"}, {"TMPDIR=" + tmpdir, "PXA_DEBUG_ECHO=1"});
    EXPECT_EQ(run.Wait(), child_test::Exited(0)) << run.output;
    EXPECT_NE(run.output.find("file: error 3\n"), std::string::npos) // ERROR_PATH_NOT_FOUND
        << run.output;
    EXPECT_EQ(Count(run.output, "Files: no temporary folder for the file root"), 1u) << run.output;
    EXPECT_TRUE(fs::is_empty(tmpdir, ec)) << "nothing in TMPDIR itself";
}

// A clean-up of a build from before the marks takes a run's fresh folder
// before the run's lock is in, at any moment from its making to its mark:
// the run makes another, so it has its file root and its program copies,
// each folder locked and marked, and it leaves nothing behind.  Taken every
// time, the run gives up after a few, without a file root, and still leaves
// nothing.
TEST(TemporaryFolders, ARunWhoseFreshFolderIsTakenMakesAnother)
{
    for (const char *moment : {"made", "opened", "marking"}) {
        SCOPED_TRACE(moment);
        {
            TempDir tmp;
            ASSERT_FALSE(tmp.Path().empty());
            PlatformRun run(tmp, "wait", {"TEMPFOLDER_TAKE=" + std::string(moment) + ":1"});
            EXPECT_TRUE(run.madeBoth) << run.child.output;
            std::vector<std::string> made = tmp.Entries();
            EXPECT_EQ(made.size(), 2u);
            for (const std::string &folder : made) {
                std::string why;
                EXPECT_EQ(ReadFile(fs::path(tmp.Path()) / folder / kMark),
                          MarkFor(tmp.Path(), folder, folder))
                    << folder;
                EXPECT_FALSE(EarlierBuildTakes(fs::path(tmp.Path()) / folder, why)) << folder;
            }
            EXPECT_TRUE(fs::exists(fs::path(tmp.Path()) / FolderOfKind(tmp, "pxa-files-") / "root" /
                                   "left.txt"));
            run.child.CloseInput();
            EXPECT_EQ(run.child.Wait(), child_test::Exited(0)) << run.child.output;
            EXPECT_EQ(tmp.Entries(), std::vector<std::string>{});
        }
        {
            TempDir tmp;
            ASSERT_FALSE(tmp.Path().empty());
            Child run(TEMPFOLDER_RUN, {"file"},
                      {"TMPDIR=" + tmp.Path(), "TEMPFOLDER_TAKE=" + std::string(moment) + ":1000"});
            EXPECT_EQ(run.Wait(), child_test::Exited(0)) << run.output;
            EXPECT_NE(run.output.find("file: error 3\n"), std::string::npos) << run.output;
            EXPECT_EQ(tmp.Entries(), std::vector<std::string>{}) << "every time";
        }
    }
}

// A folder made at the name of a run's fresh folder once a clean-up of an
// earlier build took that, before the run opened it, is not the run's
// unless it is as mkdtemp makes one: one with a file in it, one open to
// others or another user's stays as it was, through the run and after,
// and the run makes another in its place.
TEST(TemporaryFolders, AFolderMadeAtAFreshFoldersNameStaysAsItIs)
{
    const struct {
        const char *plant;
        const char *what;
    } plants[] = {
        {"full", "the user's, with a file in it"},
        {"open", "the user's, empty, open to all"},
        {"others", "another user's, empty"},
    };
    // Whose a folder is, its mode and what is in it.
    auto look = [](const fs::path &path) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            return std::string("(gone)");
        std::string text = "user " + std::to_string(st.st_uid) + ", mode " +
                           std::to_string(st.st_mode & 07777) + ":";
        for (const auto &[name, content] : Contents(path))
            text += " " + name + "=" + content;
        return text;
    };
    for (const auto &p : plants) {
        SCOPED_TRACE(p.what);
        if (std::string_view(p.plant) == "others" && geteuid() != 0) {
            std::printf("Not run: %s (only root may give a folder to another user)\n", p.what);
            continue;
        }
        TempDir tmp;
        ASSERT_FALSE(tmp.Path().empty());
        fs::path base = tmp.Path();
        std::map<std::string, std::string> planted;
        {
            PlatformRun run(tmp, "wait",
                            {"TEMPFOLDER_TAKE=made:1", "TEMPFOLDER_PLANT=" + std::string(p.plant)});
            EXPECT_TRUE(run.madeBoth) << run.child.output;
            std::vector<std::string> runs;
            for (const std::string &name : tmp.Entries()) {
                if (fs::exists(base / name / kMark))
                    runs.push_back(name);
                else
                    planted[name] = look(base / name);
            }
            EXPECT_EQ(runs.size(), 2u);
            EXPECT_EQ(planted.size(), 2u) << "one of each kind";
            for (const std::string &folder : runs) {
                EXPECT_EQ(ReadFile(base / folder / kMark), MarkFor(base, folder, folder)) << folder;
                if (folder.starts_with("pxa-files-")) {
                    EXPECT_TRUE(fs::exists(base / folder / "root" / "left.txt"));
                }
            }
            run.child.CloseInput();
            EXPECT_EQ(run.child.Wait(), child_test::Exited(0)) << run.child.output;
        }
        RunToExit(tmp.Path());
        std::vector<std::string> left;
        for (const auto &[name, was] : planted) {
            EXPECT_EQ(look(base / name), was) << name;
            left.push_back(name);
        }
        EXPECT_EQ(tmp.Entries(), left);
    }
}

// Writes text to the file at path; false when it cannot.
bool WriteFile(const fs::path &path, const std::string &text)
{
    std::ofstream file(path, std::ios::binary);
    file << text;
    return bool(file);
}

// The test's own mount namespace, private, so that no mount it makes
// reaches the machine (the runs it starts share it); the mounts it made are
// undone as it lets go of them.
class Mounts {
public:
    // Why the test cannot mount here; "" when it can.
    std::string Unavailable()
    {
        if (!made_) {
            made_ = true;
            why_ = MakeNamespace();
        }
        return why_;
    }

    bool Bind(const fs::path &from, const fs::path &at)
    {
        return Mount(from.c_str(), at, nullptr, MS_BIND);
    }
    bool Tmpfs(const fs::path &at) { return Mount("tmpfs", at, "tmpfs", 0); }
    // An overlay of the folder upper over the folder lower (work: an empty
    // folder on upper's file system), without xino: where the layers lie on
    // different file systems, each file reports its layer's device.
    bool Overlay(const fs::path &lower, const fs::path &upper, const fs::path &work,
                 const fs::path &at)
    {
        std::string options = "lowerdir=" + lower.string() + ",upperdir=" + upper.string() +
                              ",workdir=" + work.string() + ",xino=off";
        return Mount("overlay", at, "overlay", 0, options.c_str());
    }

    void UnmountAll()
    {
        for (auto at = mounted_.rbegin(); at != mounted_.rend(); ++at)
            umount2(at->c_str(), MNT_DETACH);
        mounted_.clear();
    }
    ~Mounts() { UnmountAll(); }

private:
    static std::string MakeNamespace()
    {
        uid_t uid = geteuid();
        gid_t gid = getegid();
        if (unshare(CLONE_NEWNS) != 0) {
            // Unprivileged, a namespace of the user's own may do (in a
            // process of one thread only).
            std::string first = std::strerror(errno);
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                return "no mount namespace: " + first + ", as a user: " + std::strerror(errno);
            std::string uids = std::to_string(uid) + " " + std::to_string(uid) + " 1";
            std::string gids = std::to_string(gid) + " " + std::to_string(gid) + " 1";
            if (!WriteFile("/proc/self/setgroups", "deny") ||
                !WriteFile("/proc/self/uid_map", uids) || !WriteFile("/proc/self/gid_map", gids))
                return "no ids in the user's namespace";
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("mounts not made private: ") + std::strerror(errno);
        // Both kinds of mount the test makes, tried once.
        TempDir probe;
        for (const char *type : {"bind", "tmpfs"}) {
            bool bind = type[0] == 'b';
            if (mount(bind ? probe.Path().c_str() : "tmpfs", probe.Path().c_str(),
                      bind ? nullptr : "tmpfs", bind ? MS_BIND : 0, nullptr) != 0)
                return std::string("no ") + type + " mount: " + std::strerror(errno);
            umount2(probe.Path().c_str(), MNT_DETACH);
        }
        return {};
    }

    bool Mount(const char *from, const fs::path &at, const char *type, unsigned long flags,
               const char *options = nullptr)
    {
        if (mount(from, at.c_str(), type, flags, options) != 0)
            return false;
        mounted_.push_back(at);
        return true;
    }

    bool made_ = false;
    std::string why_;
    std::vector<fs::path> mounted_;
};

// What is shown at path: a folder's contents, or a file's text.
std::map<std::string, std::string> Shown(const fs::path &path)
{
    if (fs::is_directory(path))
        return Contents(path);
    return {{".", ReadFile(path)}};
}

// Something mounted in a run's file root (root, the folder at its place in
// the run's folder): a folder or a file of the user's (in the test's
// temporary folder, "users") bound there, or another file system.
struct Mounting {
    const char *what;
    const char *at;        // in the file root's folder
    const char *from;      // in "users"; null: a tmpfs
    bool file = false;
};

const Mounting kMountings[] = {
    {"a folder of the user's bound in the file root", "root/shared", "shared"},
    {"a folder of the user's bound deep in the file root", "root/a/b/shared", "shared"},
    {"a folder of the user's bound on the file root itself", "root", "shared"},
    {"a file of the user's bound in the file root", "root/notes.txt", "notes.txt", true},
    {"another file system mounted in the file root", "root/disk", nullptr},
};

// Nothing shown through a mount inside a run's folder is removed, whatever
// is mounted there, by the next run's clean-up of a killed run's folder or
// by a run's own removal at exit: the user's files stay, and the run's
// folder stays with its mark, to go whole once nothing is mounted in it.
TEST(TemporaryFolders, WhatIsMountedInARunsFolderStays)
{
    Mounts mounts;
    if (std::string why = mounts.Unavailable(); !why.empty())
        GTEST_SKIP() << "This machine lets the test mount nothing (" << why << ")";
    for (bool killed : {true, false}) {
        const char *ending =
            killed ? "killed, then the next run's clean-up" : "the run's own removal at exit";
        for (const Mounting &mounting : kMountings) {
            SCOPED_TRACE(std::string(mounting.what) + ", " + ending);
            TempDir tmp;
            ASSERT_FALSE(tmp.Path().empty());
            fs::path base = tmp.Path();
            fs::path users = base / "users"; // (after the run's names)
            fs::create_directories(users / "shared" / "inner");
            ASSERT_TRUE(WriteFile(users / "shared" / "kept.txt", "the user's\n"));
            ASSERT_TRUE(WriteFile(users / "shared" / "inner" / "deep.txt", "deep\n"));
            ASSERT_TRUE(WriteFile(users / "notes.txt", "notes\n"));

            std::optional<PlatformRun> living;
            if (killed) {
                RunKilled(tmp.Path());
            } else {
                living.emplace(tmp, "wait");
                ASSERT_TRUE(living->madeBoth) << living->child.output;
            }
            std::string files = FolderOfKind(tmp, "pxa-files-");
            std::string modules = FolderOfKind(tmp, "pxa-modules-");
            ASSERT_FALSE(files.empty());
            fs::path at = base / files / mounting.at;
            if (mounting.file)
                ASSERT_TRUE(WriteFile(at, ""));
            else
                fs::create_directories(at);
            ASSERT_TRUE(mounting.from ? mounts.Bind(users / mounting.from, at) : mounts.Tmpfs(at))
                << std::strerror(errno);
            if (!mounting.from) {
                ASSERT_TRUE(WriteFile(at / "kept.txt", "on the disk\n"));
            }
            std::map<std::string, std::string> usersContents = Contents(users);
            std::map<std::string, std::string> shown = Shown(at);
            std::string mark = ReadFile(base / files / kMark);

            if (killed) {
                RunToExit(tmp.Path());
            } else {
                living->child.CloseInput();
                EXPECT_EQ(living->child.Wait(), child_test::Exited(0)) << living->child.output;
            }
            EXPECT_EQ(Contents(users), usersContents);
            EXPECT_EQ(Shown(at), shown);
            EXPECT_EQ(ReadFile(base / files / kMark), mark) << "the folder stays marked";
            EXPECT_FALSE(fs::exists(base / modules)) << "the folder without a mount went";

            mounts.UnmountAll();
            RunToExit(tmp.Path());
            EXPECT_EQ(tmp.Entries(), std::vector<std::string>{"users"}) << "gone whole now";
            EXPECT_EQ(Contents(users), usersContents);
        }
    }
}

// TMPDIR on an overlay whose layers lie on two file systems (a tmpfs over a
// folder on the disk, as a live system's root), where each file reports
// its layer's device, not its folder's: a run's folders go all the same,
// at the run's own exit and at the next run's clean-up of a killed run's,
// and what the lower layer holds stays.
TEST(TemporaryFolders, ARunsFoldersGoOnAnOverlayOfTwoFileSystems)
{
    Mounts mounts;
    if (std::string why = mounts.Unavailable(); !why.empty())
        GTEST_SKIP() << "This machine lets the test mount nothing (" << why << ")";
    TempDir tmp;
    ASSERT_FALSE(tmp.Path().empty());
    fs::path base = tmp.Path();
    fs::path lower = base / "lower", layers = base / "layers", overlay = base / "overlay";
    for (const fs::path &folder : {lower, layers, overlay})
        fs::create_directories(folder);
    ASSERT_TRUE(WriteFile(lower / "under.txt", "on the disk\n")); // (after the run's names)
    ASSERT_TRUE(mounts.Tmpfs(layers)) << std::strerror(errno);
    fs::create_directories(layers / "upper");
    fs::create_directories(layers / "work");
    if (!mounts.Overlay(lower, layers / "upper", layers / "work", overlay))
        GTEST_SKIP() << "This machine lets the test mount no overlay (" << std::strerror(errno)
                     << ")";
    struct stat folder, file;
    ASSERT_TRUE(WriteFile(overlay / "probe.txt", ""));
    ASSERT_EQ(stat(overlay.c_str(), &folder), 0);
    ASSERT_EQ(stat((overlay / "probe.txt").c_str(), &file), 0);
    EXPECT_NE(file.st_dev, folder.st_dev) << "a file reports its layer's device";
    fs::remove(overlay / "probe.txt");
    // Each entry's name, and whether it is a run's folder (marked).
    auto entries = [&overlay] {
        std::map<std::string, bool> marked;
        for (const auto &entry : fs::directory_iterator(overlay))
            marked[entry.path().filename().string()] = fs::exists(entry.path() / kMark);
        return marked;
    };

    RunKilled(overlay.string());
    std::map<std::string, bool> left = entries();
    EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const auto &e) { return e.second; }), 2)
        << "the killed run's folders";
    RunToExit(overlay.string());
    EXPECT_EQ(entries(), (std::map<std::string, bool>{{"under.txt", false}}))
        << "both runs' folders went";
    EXPECT_EQ(ReadFile(overlay / "under.txt"), "on the disk\n");

    mounts.UnmountAll();
    EXPECT_EQ(Contents(lower), (std::map<std::string, std::string>{{"under.txt", "on the disk\n"}}));
}

} // namespace
