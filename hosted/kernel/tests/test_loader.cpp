// Conformance tests of the loader: name mapping, references, DllMain calls per process, binding and test controls.
#include <windows.h>

#include "kernel_test_support.h"

#include <hosted/loader.h>
#include <hosted/process.h>
#include <hosted/text.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// The fixture libraries (tests/fixtures) are built into the library folder.
namespace {

// A handle value the tests pass where the loader must reject the handle; GetProcAddressW and
// DisableThreadLibraryCalls are expected to fail with ERROR_INVALID_HANDLE for it.
const HMODULE kMarkerModule = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0xbadbad00));
// Set as the last error before a call so the test can see whether the call touched it: a success
// must leave it as it is, and a failure must replace it with its own code.
constexpr DWORD kMarker = 0xdeadbeef;

// The fixture's exports, bound by name.
struct Fixture {
    // The handle the pointers below were bound from; it is null when the load failed, and then
    // every pointer stays null.
    HMODULE module = nullptr;
    // Each of these reads state kept inside the loaded instance, so two instances of the library
    // report separate counts; tests compare them with a baseline taken first.
    LONG (*attaches)() = nullptr;
    LONG (*detaches)() = nullptr;
    DWORD (*lastProcess)() = nullptr;
    LPVOID (*lastReserved)() = nullptr;
    BOOL (*sawItselfLoaded)() = nullptr;
    void (*failAttach)(BOOL) = nullptr;
    int (*add)(int, int) = nullptr;
};

// Resolves one export by its wide name and stores it in a slot whose type gives the signature,
// going through void * because function and object pointers do not convert directly.
template <class F>
void BindTo(HMODULE module, const WCHAR *name, F *&slot)
{
    slot = reinterpret_cast<F *>(reinterpret_cast<void *>(GetProcAddressW(module, name)));
    // ASSERT_NE inside a void helper returns only from this helper, so BindFixture goes on to bind
    // the remaining names and a failed slot stays null.
    ASSERT_NE(slot, nullptr) << hosted::ToUtf8(name) << ", error " << GetLastError();
}

// Binds every export of one module into a Fixture; a null module fails the test through EXPECT but
// still returns, so callers must ASSERT on module before calling any pointer.
Fixture BindFixture(HMODULE module)
{
    Fixture f;
    f.module = module;
    EXPECT_NE(f.module, nullptr) << "error " << GetLastError();
    // Nothing is looked up on a null module: all the pointers keep their null defaults.
    if (!f.module)
        return f;
    BindTo(f.module, u"Fixture_Attaches", f.attaches);
    BindTo(f.module, u"Fixture_Detaches", f.detaches);
    BindTo(f.module, u"Fixture_LastProcess", f.lastProcess);
    BindTo(f.module, u"Fixture_LastReserved", f.lastReserved);
    BindTo(f.module, u"Fixture_SawItselfLoaded", f.sawItselfLoaded);
    BindTo(f.module, u"Fixture_FailAttach", f.failAttach);
    BindTo(f.module, u"Fixture_Add", f.add);
    return f;
}

// Adds one reference in the current process through LoadLibraryW; each test frees what it loads so
// that Refs() starts from 0 in the next test.
Fixture LoadFixture(const WCHAR *name = u"loaderfixture.dll")
{
    return BindFixture(LoadLibraryW(name));
}

// Counts by the base name "loaderfixture", so references taken through any spelling of the name
// add up together; passing a process reads that process's count instead of the current one.
unsigned Refs(hosted::Process &process = hosted::CurrentProcess())
{
    return hosted::loader::RefCount(u"loaderfixture", process);
}

// BaseName drops the folder, the case, the last extension and a leading "k.":
// "\\Windows\\K.socbase.dll" gives "socbase", a name with no extension passes through, and "k."
// alone gives an empty name.
TEST(Loader, BaseNames)
{
    struct Case {
        const char16_t *requested;
        const char16_t *base;
    };
    const Case cases[] = {
        {u"socbase.dll", u"socbase"},
        {u"k.socbase.dll", u"socbase"},
        {u"\\Windows\\SocBase.DLL", u"socbase"},
        {u"\\Windows\\K.socbase.dll", u"socbase"},
        {u"pmicctl", u"pmicctl"},
        {u"k.", u""},
        {u"my.k.lib.dll", u"my.k.lib"}, // only a leading k. is the kernel prefix
    };
    for (const auto &c : cases)
        EXPECT_EQ(hosted::ToUtf8(hosted::loader::BaseName(c.requested)), hosted::ToUtf8(c.base))
            << hosted::ToUtf8(c.requested);
}

TEST(Loader, EveryFormOfTheNameLoadsOneLibrary)
{
    // LoadCount keeps growing across tests, so it is read before the first load and compared as
    // loads + 4 below.
    unsigned loads = hosted::loader::LoadCount(u"loaderfixture.dll");
    Fixture f = LoadFixture();
    ASSERT_NE(f.module, nullptr);
    // Counts are taken relative to here: the library's state outlives a
    // test when several run in one program.
    const LONG attach0 = f.attaches() - 1, detach0 = f.detaches();
    EXPECT_EQ(Refs(), 1u);
    // Three more spellings that map to the same base name: each returns the same handle and adds a
    // reference without another attach, which brings Refs to 4.
    for (const WCHAR *name : {u"k.loaderfixture.dll", u"\\Windows\\LoaderFixture.DLL",
                              u"LOADERFIXTURE"}) {
        SetLastError(kMarker);
        EXPECT_EQ(LoadLibraryW(name), f.module) << hosted::ToUtf8(name);
        EXPECT_EQ(GetLastError(), kMarker) << "success leaves the last error";
    }
    EXPECT_EQ(f.attaches(), attach0 + 1) << "one attach per process";
    EXPECT_EQ(Refs(), 4u);
    EXPECT_EQ(hosted::loader::LoadCount(u"loaderfixture.dll"), loads + 4);
    // LoadLibraryExW with no flags counts like LoadLibraryW and takes the fifth reference.
    EXPECT_EQ(LoadLibraryExW(u"loaderfixture.dll", nullptr, 0), f.module);
    EXPECT_EQ(Refs(), 5u);

    // Dropping four of the five references must not detach; only the last FreeLibrary does.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(FreeLibrary(f.module));
    EXPECT_EQ(f.detaches(), detach0) << "references remain";
    EXPECT_TRUE(FreeLibrary(f.module));
    EXPECT_EQ(f.detaches(), detach0 + 1);
    EXPECT_EQ(f.lastReserved(), nullptr) << "FreeLibrary detaches with reserved NULL";
    EXPECT_EQ(Refs(), 0u);

    SetLastError(kMarker);
    // No reference is left in this process, so a further FreeLibrary rejects the handle.
    EXPECT_FALSE(FreeLibrary(f.module));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    // The object stays mapped: a new load attaches again, same handle.
    EXPECT_EQ(LoadLibraryW(u"loaderfixture.dll"), f.module);
    // attach0 + 2: the reload ran DllMain again although the handle is the same.
    EXPECT_EQ(f.attaches(), attach0 + 2);
    EXPECT_TRUE(FreeLibrary(f.module));
}

TEST(Loader, BindsOnlyTheLibrarysOwnExports)
{
    Fixture f = LoadFixture();
    ASSERT_NE(f.module, nullptr);
    EXPECT_EQ(f.add(2, 3), 5);
    // The narrow lookup finds the same function as the wide one.
    EXPECT_EQ(reinterpret_cast<void *>(GetProcAddressA(f.module, "Fixture_Add")),
              reinterpret_cast<void *>(f.add));
    EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(f.module, u"Fixture_Add")),
              reinterpret_cast<void *>(f.add))
        << "GetProcAddress is the wide form";

    struct Case {
        const WCHAR *name;
        const char *why;
    };
    // Each must fail with ERROR_PROC_NOT_FOUND: matching is case-sensitive and covers only what
    // the library itself exports, not symbols reached through its dependencies or the platform.
    const Case absent[] = {
        {u"fixture_add", "export names are exact"},
        {u"Fixture_Hidden", "not exported"},
        {u"malloc", "a dependency's symbol"},
        {u"RegOpenKeyExW", "a platform function"},
        {u"", "empty"},
    };
    for (const auto &c : absent) {
        SetLastError(kMarker);
        EXPECT_EQ(GetProcAddressW(f.module, c.name), nullptr) << c.why;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND)) << c.why;
    }
    SetLastError(kMarker);
    // The value 1 sits in the name slot as an ordinal; the test expects no export to be found by
    // it.
    EXPECT_EQ(GetProcAddressW(f.module, reinterpret_cast<LPCWSTR>(1)), nullptr) << "ordinal";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    SetLastError(kMarker);
    // An unknown module fails as a bad handle, not as a missing export.
    EXPECT_EQ(GetProcAddressW(kMarkerModule, u"Fixture_Add"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(FreeLibrary(f.module));
}

TEST(Loader, MissingLibraries)
{
    // Empties the request log so that Requests() below holds this test's names only.
    hosted::loader::ClearRequests();
    SetLastError(kMarker);
    EXPECT_EQ(LoadLibraryW(u"nosuchlibrary.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    SetLastError(kMarker);
    EXPECT_EQ(LoadLibraryW(u"\\Windows\\"), nullptr) << "no file name";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    SetLastError(kMarker);
    // A null name is a parameter error rather than a missing module, and it is not logged: the
    // expected list holds only the three other names.
    EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    HMODULE ok = LoadLibraryW(u"LoaderFixture.dll");
    EXPECT_NE(ok, nullptr);
    // Names are logged exactly as asked, with their case and folder kept, failed loads included.
    EXPECT_EQ(hosted::loader::Requests(),
              (std::vector<std::u16string>{u"nosuchlibrary.dll", u"\\Windows\\",
                                           u"LoaderFixture.dll"}))
        << "every name as asked, failures included";
    FreeLibrary(ok);
}

TEST(Loader, LibraryMadeAbsentByExactName)
{
    // The absent flag is keyed on the kernel-prefixed name, matched without case or folder, so the
    // plain "loaderfixture.dll" below still loads though both share one base name.
    hosted::loader::SetLibraryAbsent(u"K.LoaderFixture.dll", true);
    SetLastError(kMarker);
    EXPECT_EQ(LoadLibraryW(u"k.loaderfixture.dll"), nullptr) << "names match in any case";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(LoadLibraryW(u"\\Windows\\k.loaderfixture.dll"), nullptr) << "the folder is ignored";
    HMODULE plain = LoadLibraryW(u"loaderfixture.dll");
    EXPECT_NE(plain, nullptr) << "the plain name is separate";
    // Clearing the flag through a lower-case spelling undoes the mixed-case setting above.
    hosted::loader::SetLibraryAbsent(u"k.loaderfixture.dll", false);
    HMODULE kernel = LoadLibraryW(u"k.loaderfixture.dll");
    // The k. form now maps to the module already loaded under the plain name and adds a second
    // reference, so both handles are freed.
    EXPECT_EQ(kernel, plain);
    FreeLibrary(kernel);
    FreeLibrary(plain);
}

TEST(Loader, ExportMadeAbsent)
{
    Fixture f = LoadFixture();
    ASSERT_NE(f.module, nullptr);
    // Hides one export from GetProcAddressW while the module stays loaded.
    hosted::loader::SetExportAbsent(u"loaderfixture.dll", "Fixture_Add", true);
    SetLastError(kMarker);
    EXPECT_EQ(GetProcAddressW(f.module, u"Fixture_Add"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_NE(GetProcAddressW(f.module, u"Fixture_Attaches"), nullptr) << "only that export";
    // The flag set with "loaderfixture.dll" is cleared with "loaderfixture", so the library may be
    // named with or without its extension.
    hosted::loader::SetExportAbsent(u"loaderfixture", "Fixture_Add", false);
    EXPECT_NE(GetProcAddressW(f.module, u"Fixture_Add"), nullptr);
    FreeLibrary(f.module);
}

TEST(Loader, FailedAttachFailsTheLoad)
{
    // Loading and freeing first leaves the object mapped but unattached in this process, so the
    // next load must run DllMain's attach.
    Fixture f = LoadFixture();
    ASSERT_NE(f.module, nullptr);
    ASSERT_TRUE(FreeLibrary(f.module));
    const LONG attach0 = f.attaches(), detach0 = f.detaches();
    // The fixture's pointers are still called after FreeLibrary, relying on the object staying
    // mapped once its last reference is gone, as the earlier test expects.
    f.failAttach(TRUE);
    SetLastError(kMarker);
    EXPECT_EQ(LoadLibraryW(u"loaderfixture.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    EXPECT_EQ(f.attaches(), attach0 + 1);
    // As on Win32, a refused attach is followed by a detach.
    EXPECT_EQ(f.detaches(), detach0 + 1);
    // A refused load leaves no reference and no module entry behind.
    EXPECT_EQ(Refs(), 0u);
    EXPECT_EQ(GetModuleHandleW(u"loaderfixture.dll"), nullptr);

    f.failAttach(FALSE);
    EXPECT_EQ(LoadLibraryW(u"loaderfixture.dll"), f.module) << "the next load tries again";
    EXPECT_EQ(f.attaches(), attach0 + 2);
    EXPECT_TRUE(FreeLibrary(f.module));
}

TEST(Loader, ModuleHandles)
{
    SetLastError(kMarker);
    // Expects that no earlier test leaves the fixture loaded in this process.
    EXPECT_EQ(GetModuleHandleW(u"loaderfixture.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // A null name gives the program's own image, which is there without any load.
    EXPECT_NE(GetModuleHandleW(nullptr), nullptr) << "the program image";

    Fixture f = LoadFixture();
    ASSERT_NE(f.module, nullptr);
    EXPECT_TRUE(f.sawItselfLoaded()) << "the library is listed while its DllMain runs";
    // Lookup maps the name as LoadLibraryW does: folder, case and the k. prefix are ignored.
    EXPECT_EQ(GetModuleHandleW(u"\\windows\\K.LOADERFIXTURE.DLL"), f.module);
    // The count stays at the single reference taken by LoadFixture.
    EXPECT_EQ(Refs(), 1u) << "GetModuleHandle adds no reference";
    EXPECT_NE(GetModuleHandleW(nullptr), f.module);

    // Reports that DisableThreadLibraryCalls was called on this module.
    EXPECT_TRUE(hosted::loader::ThreadCallsDisabled(u"loaderfixture"))
        << "the fixture's DllMain asked for it";
    SetLastError(kMarker);
    EXPECT_FALSE(DisableThreadLibraryCalls(kMarkerModule));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(FreeLibrary(f.module));
}

TEST(Loader, LibraryWithoutDllMain)
{
    // A library with no DllMain still loads, binds and frees.
    HMODULE m = LoadLibraryW(u"loadernomain.dll");
    ASSERT_NE(m, nullptr) << "error " << GetLastError();
    EXPECT_NE(GetProcAddressW(m, u"Fixture_Add"), nullptr);
    // The loader does not list DllMain among the exports.
    EXPECT_EQ(GetProcAddressW(m, u"DllMain"), nullptr);
    EXPECT_TRUE(FreeLibrary(m));
}

TEST(Loader, EachProcessAttachesAndDetachesOnItsOwn)
{
    Fixture f = LoadFixture();
    ASSERT_NE(f.module, nullptr);
    // Taken after this process's attach, so the loads in app below are measured alone.
    const LONG attach0 = f.attaches(), detach0 = f.detaches();
    hosted::Process &kernel = hosted::KernelProcess();
    // LoadFixture ran as the kernel process, so that is the process DllMain recorded.
    EXPECT_EQ(f.lastProcess(), hosted::ProcessId(kernel));

    // A hosted process object; the ProcessScope block below makes the calls in it act as that
    // process.
    hosted::Process &app = hosted::CreateProcess(u"app.exe");
    {
        // References are per process: app holds none yet, so freeing the kernel's handle here
        // fails.
        hosted::ProcessScope scope(app);
        SetLastError(kMarker);
        EXPECT_FALSE(FreeLibrary(f.module)) << "not loaded in this process";
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(GetModuleHandleW(u"loaderfixture.dll"), nullptr);

        // The handle is shared by every process, but the attach is per process: the first load in
        // app attaches once and the second only adds a reference.
        EXPECT_EQ(LoadLibraryW(u"loaderfixture.dll"), f.module) << "one handle in every process";
        EXPECT_EQ(LoadLibraryW(u"loaderfixture.dll"), f.module);
        EXPECT_EQ(f.attaches(), attach0 + 1);
        EXPECT_EQ(f.lastProcess(), hosted::ProcessId(app));
    }
    // app holds its two references, the kernel still its one.
    EXPECT_EQ(Refs(app), 2u);
    EXPECT_EQ(Refs(kernel), 1u);

    // The end of the process detaches what it still holds, reserved non-NULL
    // as for a terminating process, running as that process.
    hosted::EndProcess(app);
    // Ending app drops both of its references at once and detaches once, running as app.
    EXPECT_EQ(f.detaches(), detach0 + 1);
    EXPECT_EQ(f.lastProcess(), hosted::ProcessId(app));
    EXPECT_NE(f.lastReserved(), nullptr);
    EXPECT_EQ(Refs(app), 0u);
    EXPECT_EQ(Refs(kernel), 1u);
    // The kernel's own last reference gives the second detach.
    EXPECT_TRUE(FreeLibrary(f.module));
    EXPECT_EQ(f.detaches(), detach0 + 2);
}

// A program's image, loaded as the program runner loads it, runs on an
// instance of its own in each process that runs it at once, as a program
// has its own data on the device: the fixture's counts are its statics.
TEST(Loader, EachRunningCopyOfAProgramHasItsOwnInstance)
{
    namespace loader = hosted::loader;
    // Held in this process through the whole test, so the program images below cannot take this
    // instance until it is freed.
    Fixture held = LoadFixture(); // this process holds the first instance
    ASSERT_NE(held.module, nullptr);
    const LONG heldAttaches = held.attaches();
    // Summed over every instance of the library.
    const unsigned loads = loader::LoadCount(u"loaderfixture");

    // The instance the program image runs on in the process.
    auto loadIn = [](hosted::Process &process) {
        // The scope ends when the lambda returns, so the Fixture is bound while acting as the
        // process and used afterwards from the test's own process.
        hosted::ProcessScope scope(process);
        // LoadProgramImage hands each process its own instance with separate statics; BindFixture
        // resolves that instance's exports, so copyA's counters are not held's.
        return BindFixture(loader::LoadProgramImage(u"LoaderFixture"));
    };
    hosted::Process &a = hosted::CreateProcess(u"a.exe");
    Fixture copyA = loadIn(a);
    ASSERT_NE(copyA.module, nullptr);
    EXPECT_NE(copyA.module, held.module);
    // A fresh instance starts with no attaches, so one means exactly this load.
    EXPECT_EQ(copyA.attaches(), 1) << "data of its own, attached once";
    EXPECT_EQ(copyA.lastProcess(), hosted::ProcessId(a));
    EXPECT_TRUE(copyA.sawItselfLoaded()) << "its DllMain finds its own handle";
    EXPECT_EQ(copyA.add(2, 3), 5);
    {
        hosted::ProcessScope scope(a);
        EXPECT_EQ(GetModuleHandleW(u"loaderfixture.dll"), copyA.module);
        // Inside a, both the plain and the k. name and another LoadProgramImage resolve to a's
        // instance, not to held, giving a three references.
        EXPECT_EQ(LoadLibraryW(u"k.loaderfixture.dll"), copyA.module) << "the process's own";
        EXPECT_EQ(loader::LoadProgramImage(u"loaderfixture"), copyA.module);
    }
    EXPECT_EQ(Refs(a), 3u);
    EXPECT_EQ(held.attaches(), heldAttaches) << "the first instance saw none of it";

    hosted::Process &b = hosted::CreateProcess(u"b.exe");
    Fixture copyB = loadIn(b);
    ASSERT_NE(copyB.module, nullptr);
    EXPECT_NE(copyB.module, copyA.module);
    EXPECT_EQ(copyB.attaches(), 1);
    // Three instances: held, a's and b's.
    EXPECT_EQ(loader::InstanceCount(u"loaderfixture"), 3u);
    // a's three loads and b's one are all counted: loads + 4.
    EXPECT_EQ(loader::LoadCount(u"loaderfixture"), loads + 4) << "every instance counts";

    // The controls reach every instance.
    loader::SetExportAbsent(u"loaderfixture", "Fixture_Add", true);
    SetLastError(kMarker);
    EXPECT_EQ(GetProcAddressW(copyB.module, u"Fixture_Add"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    loader::SetExportAbsent(u"loaderfixture", "Fixture_Add", false);
    // A library made absent by base name is refused to LoadProgramImage too, for a new process.
    loader::SetLibraryAbsent(u"loaderfixture", true);
    hosted::Process &refused = hosted::CreateProcess(u"refused.exe");
    {
        hosted::ProcessScope scope(refused);
        SetLastError(kMarker);
        // Fails as a missing module, like LoadLibraryW does for an absent library.
        EXPECT_EQ(loader::LoadProgramImage(u"loaderfixture"), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    }
    loader::SetLibraryAbsent(u"loaderfixture", false);

    // a ends from its own thread, which runs on for a while: it keeps its
    // instance until the thread has gone, so a new copy gets another.
    std::atomic<bool> ended{false}, release{false};
    {
        // The thread is started while acting as a, so it is a's thread and a is not gone until it
        // exits.
        hosted::ProcessScope scope(a);
        // ended tells the test that EndProcess has returned; release keeps the thread alive until
        // the test has seen that a still holds its instance.
        HANDLE thread = kernel_test::StartThread([&] {
            hosted::EndProcess(a);
            ended = true;
            while (!release)
                std::this_thread::yield();
            return DWORD(0);
        });
        ASSERT_NE(thread, nullptr);
        // Closing the handle does not end the thread; a's end is awaited through AwaitProcessGone.
        CloseHandle(thread);
    }
    ASSERT_TRUE(kernel_test::Eventually([&] { return ended.load(); }));
    // EndProcess has returned, but a's thread still runs, so the instance is not yet detached.
    EXPECT_EQ(copyA.detaches(), 0);
    hosted::Process &c = hosted::CreateProcess(u"c.exe");
    Fixture copyC = loadIn(c);
    EXPECT_NE(copyC.module, copyA.module);
    // c cannot take a's instance while a's thread lives, so a fourth mapping is made.
    EXPECT_EQ(loader::InstanceCount(u"loaderfixture"), 4u);
    // Letting the thread finish ends a, which detaches its instance once and drops its three
    // references.
    release = true;
    ASSERT_TRUE(hosted::AwaitProcessGone(a, 10000));
    EXPECT_EQ(copyA.detaches(), 1);
    EXPECT_EQ(Refs(a), 0u);

    // Once no process uses an instance, the next copy takes it, as the
    // former copy left its data.
    hosted::Process &d = hosted::CreateProcess(u"d.exe");
    // d takes a's unused instance; its statics persist, so attaches reads 2, counting a's attach
    // and d's.
    Fixture copyD = loadIn(d);
    EXPECT_EQ(copyD.module, copyA.module);
    EXPECT_EQ(copyA.attaches(), 2);
    // Freeing the last reference in this process leaves the first instance unused, so e takes it
    // instead of a new mapping.
    EXPECT_TRUE(FreeLibrary(held.module));
    hosted::Process &e = hosted::CreateProcess(u"e.exe");
    EXPECT_EQ(loadIn(e).module, held.module) << "the first instance, unused now";
    EXPECT_EQ(loader::InstanceCount(u"loaderfixture"), 4u) << "no new mapping";
    // Ends the remaining processes so their references do not carry into later tests.
    for (hosted::Process *p : {&b, &c, &d, &e, &refused})
        hosted::EndProcess(*p);
}

// A peer stand-in registered without a shared object.
int g_builtinCalls[2];
// The export of the built-in library; it doubles its argument, so read(21) gives 42.
int PeerRead(int reg)
{
    return reg * 2;
}

TEST(Loader, BuiltinLibraries)
{
    // Registers a name with an export table and an entry point but no shared object; loads of it
    // go through the same name mapping and controls as a file.
    hosted::loader::RegisterBuiltin(u"pmicctl.dll", {{"Pmic_Read", reinterpret_cast<void *>(&PeerRead)}},
                                    [](HINSTANCE, DWORD reason, LPVOID) -> BOOL {
                                        // Only the two process reasons index the two-slot array,
                                        // DLL_PROCESS_DETACH being 0 and DLL_PROCESS_ATTACH 1.
                                        if (reason == DLL_PROCESS_ATTACH || reason == DLL_PROCESS_DETACH)
                                            ++g_builtinCalls[reason];
                                        return TRUE;
                                    });
    // The folder and the case are ignored for built-ins as for files.
    HMODULE m = LoadLibraryW(u"\\Windows\\PMICCTL.DLL");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(g_builtinCalls[DLL_PROCESS_ATTACH], 1);
    auto read = reinterpret_cast<int (*)(int)>(reinterpret_cast<void *>(GetProcAddressW(m, u"Pmic_Read")));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read(21), 42);
    SetLastError(kMarker);
    EXPECT_EQ(GetProcAddressW(m, u"Pmic_Write"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // Export controls reach built-ins too.
    hosted::loader::SetExportAbsent(u"pmicctl", "Pmic_Read", true);
    EXPECT_EQ(GetProcAddressW(m, u"Pmic_Read"), nullptr);
    hosted::loader::SetExportAbsent(u"pmicctl", "Pmic_Read", false);
    EXPECT_EQ(GetModuleHandleW(u"pmicctl.dll"), m);
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_EQ(g_builtinCalls[DLL_PROCESS_DETACH], 1);

    // A built-in without an entry point, made absent by name like any other.
    hosted::loader::RegisterBuiltin(u"boardlib.dll", {});
    HMODULE board = LoadLibraryW(u"boardlib.dll");
    EXPECT_NE(board, nullptr);
    // The flag refuses new loads, but the reference already taken stays valid and is freed below.
    hosted::loader::SetLibraryAbsent(u"boardlib.dll", true);
    SetLastError(kMarker);
    EXPECT_EQ(LoadLibraryW(u"boardlib.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // The flag set on boardlib.dll is not cleared.
    EXPECT_TRUE(FreeLibrary(board));
}

TEST(Loader, SearchPathComesFirst)
{
    // Returns the path of the shared object a name maps to, or an empty string when none is found.
    std::string built = hosted::loader::FindSharedObject(u"loadernomain.dll");
    ASSERT_FALSE(built.empty());
    // A folder per process id, so test runs at the same time do not share it.
    auto dir = std::filesystem::temp_directory_path() / ("loader-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // Copies are named lib<base>.so, so "PathOnly.dll" maps to libpathonly.so and
    // "k.loaderfixture.dll" to libloaderfixture.so.
    std::filesystem::copy_file(built, dir / "libpathonly.so",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(built, dir / "libloaderfixture.so",
                               std::filesystem::copy_options::overwrite_existing);

    // The list opens with a folder that does not exist and an empty entry; the search must skip
    // both and still reach dir.
    std::string list = "/nonexistent::" + dir.string();
    setenv("PXA_LIBRARY_PATH", list.c_str(), 1);
    // The copy in the search path wins over the built library of the same name.
    EXPECT_EQ(hosted::loader::FindSharedObject(u"k.loaderfixture.dll"),
              (dir / "libloaderfixture.so").string());
    HMODULE m = LoadLibraryW(u"PathOnly.dll");
    EXPECT_NE(m, nullptr) << "found only through PXA_LIBRARY_PATH";
    EXPECT_NE(GetProcAddressW(m, u"Fixture_Add"), nullptr);
    EXPECT_TRUE(FreeLibrary(m));
    unsetenv("PXA_LIBRARY_PATH");
    // With the variable unset, pathonly is found nowhere.
    EXPECT_EQ(hosted::loader::FindSharedObject(u"pathonly.dll"), "");
    std::filesystem::remove_all(dir);
}

} // namespace
