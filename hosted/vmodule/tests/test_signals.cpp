// The virtual module's console ended by SIGINT or SIGTERM, watched from outside: it shuts down as quit does, exits with the shell's status for the signal and leaves nothing in the temporary folder; what SIGKILL leaves goes at the next module's start.
#include "child_process.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <string_view>
#include <vector>

#ifndef PXA_VMODULE
#error "PXA_VMODULE must name the vmodule program"
#endif

namespace {

using child_test::Child;
using child_test::End;
using child_test::TempDir;

// The module booted with TMPDIR at the test's folder, its console at the
// prompt, with both kinds of temporary folder made: two copies of btaudio
// run (the second on a copy of its image) and epddemo has run (its search
// for pictures made the file root).
struct Module {
    Child child;
    bool ready = false;

    explicit Module(const TempDir &tmp)
        : child(PXA_VMODULE, {"--console"}, {"TMPDIR=" + tmp.Path()})
    {
        ready = child.ReadUntil("vmodule> ") && Command("run btaudio", "btaudio runs as process") &&
                Command("run btaudio", "btaudio runs as process") &&
                Command("run epddemo", "epddemo ended");
    }

    bool Command(const std::string &line, std::string_view answer)
    {
        child.Write(line + "\n");
        return child.ReadUntil(answer) && child.ReadUntil("vmodule> ");
    }
};

// The kinds of the temporary folders made ("pxa-files-", "pxa-modules-").
std::vector<std::string> Kinds(const TempDir &tmp)
{
    std::vector<std::string> kinds;
    for (const std::string &name : tmp.Entries())
        kinds.push_back(name.substr(0, name.size() - 6));
    return kinds;
}

const std::vector<std::string> kBothKinds{"pxa-files-", "pxa-modules-"};

struct Interruption {
    int signal;
    int status; // the shell's status for the signal
    const char *said;
};

const Interruption kInterruptions[] = {
    {SIGINT, 130, "vmodule: SIGINT: shutting down\n"},
    {SIGTERM, 143, "vmodule: SIGTERM: shutting down\n"},
};

TEST(ConsoleSignals, ShutDownAsQuitDoesAndLeaveNothing)
{
    for (const Interruption &interruption : kInterruptions) {
        SCOPED_TRACE(interruption.said);
        TempDir tmp;
        Module module(tmp);
        ASSERT_TRUE(module.ready) << module.child.output;
        ASSERT_EQ(Kinds(tmp), kBothKinds);

        ASSERT_EQ(kill(module.child.Pid(), interruption.signal), 0);
        End end = module.child.Wait();
        EXPECT_EQ(end, child_test::Exited(interruption.status))
            << child_test::Describe(end) << "\n" << module.child.output;
        // As after quit: the programs ended, then the devices shut down.
        const std::string_view steps[] = {interruption.said, "vmodule: btaudio (process 0x", ") ended\n",
                                          "vmodule: btaudio (process 0x", ") ended\n",
                                          "DEVMGR: I2C1: deactivated\n", "vmodule: shut down\n"};
        for (std::string_view said : steps)
            EXPECT_TRUE(module.child.ReadUntil(said)) << said << " in\n" << module.child.output;
        EXPECT_EQ(tmp.Entries(), std::vector<std::string>{});
    }
}

// A second signal while the module shuts down ends it at once, with the
// first one's status, its temporary folders removed, even when its output
// is blocked (a terminal whose output is stopped).
TEST(ConsoleSignals, ASecondSignalWhileShuttingDownEndsAtOnce)
{
    TempDir tmp;
    Module module(tmp);
    ASSERT_TRUE(module.ready) << module.child.output;
    ASSERT_EQ(Kinds(tmp), kBothKinds);

    ASSERT_EQ(kill(module.child.Pid(), SIGINT), 0);
    ASSERT_TRUE(module.child.ReadUntil("vmodule: SIGINT: shutting down\n")) << module.child.output;
    module.child.BlockOutput();
    ASSERT_EQ(kill(module.child.Pid(), SIGTERM), 0);
    End end = module.child.Wait();
    EXPECT_EQ(end, child_test::Exited(130)) << child_test::Describe(end);
    EXPECT_EQ(tmp.Entries(), std::vector<std::string>{});
}

// A module killed outright leaves its temporary folders; the next module
// removes them as it starts, though it makes none of its own.
TEST(ConsoleSignals, WhatAKilledModuleLeftGoesAtTheNextStart)
{
    TempDir tmp;
    {
        Module module(tmp);
        ASSERT_TRUE(module.ready) << module.child.output;
        ASSERT_EQ(kill(module.child.Pid(), SIGKILL), 0);
        EXPECT_EQ(module.child.Wait(), child_test::Signalled(SIGKILL));
    }
    ASSERT_EQ(Kinds(tmp), kBothKinds);

    Child next(PXA_VMODULE, {"--console"}, {"TMPDIR=" + tmp.Path()});
    next.Write("quit\n");
    EXPECT_EQ(next.Wait(), child_test::Exited(0)) << next.output;
    EXPECT_NE(next.output.find("vmodule: shut down\n"), std::string::npos) << next.output;
    EXPECT_EQ(tmp.Entries(), std::vector<std::string>{});
}

} // namespace
