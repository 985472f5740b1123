// The folders a run keeps in the host's temporary folder (program copies, the file root): in TMPDIR, kept while the run lives, and gone after any end of it.
#include "child_process.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#ifndef TEMPFOLDER_RUN
#error "TEMPFOLDER_RUN must name the tempfolder_run program"
#endif

namespace {

using child_test::Child;
using child_test::End;
using child_test::TempDir;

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
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(tmp.Path()) / folder / inside))
            << folder;
    }

    living.child.CloseInput();
    EXPECT_EQ(living.child.Wait(), child_test::Exited(0)) << living.child.output;
    EXPECT_EQ(tmp.Entries(), std::vector<std::string>{});
}

} // namespace
