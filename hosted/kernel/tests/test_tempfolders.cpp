// The folders a run keeps in the host's temporary folder (program copies, the file root): in TMPDIR, kept while the run lives, gone after any end of it, folders no run marked kept; without a folder, no file root.
#include "child_process.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// A run of tempfolder_run with TMPDIR at the test's folder, ended as told
// (its argument); its output until it has said what it made.
struct PlatformRun {
    Child child;
    bool madeBoth = false;

    PlatformRun(const TempDir &tmp, const std::string &how)
        : child(TEMPFOLDER_RUN, {how}, {"TMPDIR=" + tmp.Path()})
    {
        madeBoth = child.ReadUntil("made: pxa-files-") && child.ReadUntil(" pxa-modules-");
    }
};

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

        PlatformRun next(tmp, "exit");
        EXPECT_TRUE(next.madeBoth) << next.child.output;
        EXPECT_EQ(next.child.Wait(), child_test::Exited(0)) << next.child.output;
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

    PlatformRun beside(tmp, "exit");
    EXPECT_TRUE(beside.madeBoth) << beside.child.output;
    EXPECT_EQ(beside.child.Wait(), child_test::Exited(0)) << beside.child.output;
    EXPECT_EQ(tmp.Entries(), made);
    PlatformRun killed(tmp, "kill");
    EXPECT_TRUE(killed.madeBoth) << killed.child.output;
    EXPECT_EQ(killed.child.Wait(), child_test::Signalled(SIGKILL));
    PlatformRun after(tmp, "exit");
    EXPECT_EQ(after.child.Wait(), child_test::Exited(0)) << after.child.output;
    EXPECT_EQ(tmp.Entries(), made) << "only the killed run's folders went";
    for (const std::string &folder : made) {
        std::string inside = folder.starts_with("pxa-files-") ? "left.txt" : "libloaderfixture.1.so";
        EXPECT_TRUE(fs::exists(fs::path(tmp.Path()) / folder / inside)) << folder;
    }

    living.child.CloseInput();
    EXPECT_EQ(living.child.Wait(), child_test::Exited(0)) << living.child.output;
    EXPECT_EQ(tmp.Entries(), std::vector<std::string>{});
}

// The mark a run puts in each folder it makes, and its text.
constexpr const char *kMark = ".pxa-folder";
constexpr const char *kMarkText =
    "A temporary folder of a run of the hosted platform, removed once the run has gone.\n";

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

// Something of the user's in the temporary folder: a folder (no text, no
// target), a file with its text, or a link to its target.
struct Entry {
    const char *path;
    const char *text;
    const char *target;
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
    {"pxa-modules-Fresh2/.pxa-folder.new", kMarkText, nullptr},
    // A mark of another text.
    {"pxa-files-Other1", nullptr, nullptr},
    {"pxa-files-Other1/.pxa-folder", "mine\n", nullptr},
    {"pxa-files-Other1/keep.txt", "other\n", nullptr},
    // A mark that is a folder.
    {"pxa-files-Dirmk1", nullptr, nullptr},
    {"pxa-files-Dirmk1/.pxa-folder", nullptr, nullptr},
    {"pxa-files-Dirmk1/keep.txt", "folder mark\n", nullptr},
    // A mark that is a link to a file of the mark's text.
    {"marks", nullptr, nullptr},
    {"marks/mark.txt", kMarkText, nullptr},
    {"pxa-files-Link01", nullptr, nullptr},
    {"pxa-files-Link01/.pxa-folder", nullptr, "../marks/mark.txt"},
    {"pxa-files-Link01/keep.txt", "linked mark\n", nullptr},
    // A link to a marked folder.
    {"elsewhere", nullptr, nullptr},
    {"elsewhere/.pxa-folder", kMarkText, nullptr},
    {"elsewhere/keep.txt", "elsewhere\n", nullptr},
    {"pxa-files-Sym001", nullptr, "elsewhere"},
};

// Only what a run marked as its own goes: the user's folders of such names
// stay, with what is in them, beside a run that makes folders after one
// that left its own.
TEST(TemporaryFolders, FoldersNoRunMarkedStay)
{
    TempDir tmp;
    ASSERT_FALSE(tmp.Path().empty());
    fs::path base = tmp.Path();
    for (const Entry &entry : kUsersEntries) {
        std::error_code ec;
        if (entry.target)
            fs::create_symlink(entry.target, base / entry.path, ec);
        else if (entry.text)
            std::ofstream(base / entry.path, std::ios::binary) << entry.text;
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
        EXPECT_EQ(ReadFile(base / folder / kMark), kMarkText) << folder;

    PlatformRun next(tmp, "exit");
    EXPECT_EQ(next.child.Wait(), child_test::Exited(0)) << next.child.output;
    EXPECT_EQ(tmp.Entries(), users) << "the killed run's folders went, the user's stayed";
    for (const Entry &entry : kUsersEntries) {
        fs::path path = base / entry.path;
        std::error_code ec;
        if (entry.target)
            EXPECT_EQ(fs::read_symlink(path, ec), entry.target) << entry.path;
        else if (entry.text)
            EXPECT_EQ(ReadFile(path), entry.text) << entry.path;
        else
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(path, ec))) << entry.path;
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

} // namespace
