// Conformance tests of the hosted file system: CreateFileW dispositions, I/O, seeking, sharing, names, directory searches, _wfopen and CE's error codes.
#include <hosted/devmgr.h>
#include <hosted/process.h>
#include <hosted/text.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// Sentinel stored in the last error and in out-parameters before a call, so a check can tell
// whether the call wrote them: a value the call left alone still reads as this marker.
constexpr DWORD kMarker = 0xdeadbeef;
namespace fs = std::filesystem;

// Maps a host-relative path, written with '/' separators as in "Logs/Boot.TXT", to the same file
// the hosted calls name as "\Logs\Boot.TXT".
fs::path HostPath(const std::string &relative)
{
    return fs::path(hosted::devmgr::FileRoot()) / relative;
}

// Makes a file below the root with the given contents, from the host side.
void MakeHostFile(const std::string &relative, const std::string &contents)
{
    // The temporary stream is binary, so no newline translation, and it replaces any existing
    // file; it closes at the end of the statement, so the bytes are on disk before the next hosted
    // call.
    std::ofstream(HostPath(relative), std::ios::binary) << contents;
}

// Reads the whole host file as raw bytes; a file that fails to open reads as an empty string.
std::string HostContents(const std::string &relative)
{
    std::ifstream in(HostPath(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

HANDLE Open(LPCWSTR name, DWORD access, DWORD share, DWORD disposition)
{
    // Passes no security attributes and no template, so callers vary only the name, access, share
    // mode and disposition.
    return CreateFileW(name, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;

TEST(HostFiles, RootIsAFolderThatExists)
{
    std::string root = hosted::devmgr::FileRoot();
    ASSERT_FALSE(root.empty());
    EXPECT_TRUE(fs::is_directory(root)) << root;
    // A second call must give the same string, so the root stays fixed across calls.
    EXPECT_EQ(hosted::devmgr::FileRoot(), root);
}

TEST(HostFiles, WriteSeekReadAndSize)
{
    SetLastError(kMarker);
    HANDLE h = Open(u"\\data.bin", kReadWrite, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    // The marker was set just before, so 0 here proves CreateFileW cleared the last error.
    EXPECT_EQ(GetLastError(), 0u); // a new file clears the last error

    DWORD done = kMarker;
    ASSERT_TRUE(WriteFile(h, "0123456789", 10, &done, nullptr));
    EXPECT_EQ(done, 10u);
    // Read from the host while the handle is still open, so the write reached the host file
    // without a flush.
    EXPECT_EQ(HostContents("data.bin"), "0123456789");

    DWORD high = kMarker;
    EXPECT_EQ(GetFileSize(h, &high), 10u);
    // A 10-byte size fits in the low part, and the high out-parameter is set to 0 rather than left
    // at the marker.
    EXPECT_EQ(high, 0u);

    EXPECT_EQ(SetFilePointer(h, 3, nullptr, FILE_BEGIN), 3u);
    char buffer[8];
    // Filling with 0xbd shows the read wrote exactly 4 bytes: from position 3 it gives "3456", and
    // the fifth byte keeps 0xbd.
    std::memset(buffer, 0xbd, sizeof(buffer));
    done = kMarker;
    ASSERT_TRUE(ReadFile(h, buffer, 4, &done, nullptr));
    EXPECT_EQ(done, 4u);
    EXPECT_EQ(std::string(buffer, 5), std::string("3456\xbd"));

    // After the read the position is 3 + 4 = 7, so -2 gives 5; then -1 from the end of the 10-byte
    // file gives 9, and a read of 8 there yields only the final "9".
    EXPECT_EQ(SetFilePointer(h, -2, nullptr, FILE_CURRENT), 5u);
    EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_END), 9u);
    done = kMarker;
    ASSERT_TRUE(ReadFile(h, buffer, 8, &done, nullptr));
    EXPECT_EQ(done, 1u);
    // At the end of the file a read succeeds with 0 bytes.
    done = kMarker;
    ASSERT_TRUE(ReadFile(h, buffer, 8, &done, nullptr));
    EXPECT_EQ(done, 0u);

    // Writing past the end fills the gap with zeros.
    EXPECT_EQ(SetFilePointer(h, 12, nullptr, FILE_BEGIN), 12u);
    ASSERT_TRUE(WriteFile(h, "x", 1, &done, nullptr));
    EXPECT_EQ(GetFileSize(h, nullptr), 13u);
    EXPECT_EQ(HostContents("data.bin"), std::string("0123456789\0\0x", 13));

    EXPECT_TRUE(FlushFileBuffers(h));
    EXPECT_TRUE(CloseHandle(h));
    SetLastError(kMarker);
    // Closing the same handle again fails, because the first close already invalidated it.
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(HostFiles, SeekErrorsAndHighPart)
{
    // CREATE_ALWAYS opens whether or not seek.bin already exists.
    HANDLE h = Open(u"\\seek.bin", kReadWrite, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 5u);

    // Before the start: refused, the position stays.
    SetLastError(kMarker);
    // 5 + (-6) = -1 lies before the start of the file.
    EXPECT_EQ(SetFilePointer(h, -6, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    SetLastError(kMarker);
    // Only FILE_BEGIN, FILE_CURRENT and FILE_END (0 to 2) are move methods, so 3 is refused.
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, 3), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Neither refused seek moved the position from 5.
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 5u);

    // A 64-bit move: the high part in and out.
    LONG high = 1;
    // With a high part of 1 the target is 0x1'0000'0010; the low part is returned and the high
    // part is written back through the pointer.
    EXPECT_EQ(SetFilePointer(h, 0x10, &high, FILE_BEGIN), 0x10u);
    EXPECT_EQ(high, 1);
    high = 0;
    // A zero move from the current position reports both halves of the 64-bit position.
    EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_CURRENT), 0x10u);
    EXPECT_EQ(high, 1);
    // A position whose low part is 0xFFFFFFFF is told from a failure by the
    // last error NO_ERROR.
    high = 0;
    SetLastError(kMarker);
    // With a high part supplied, -1 is taken as the low 32 bits of a 64-bit distance rather than
    // minus one, so the seek succeeds and lands on 0x0'FFFFFFFF.
    EXPECT_EQ(SetFilePointer(h, -1, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(high, 0); // low part 0xFFFFFFFF, high part 0: 4 GiB - 1
    CloseHandle(h);
}

// One row of the disposition table: exists makes d.txt with "old" before the call, and opens says
// whether a handle must come back.
struct DispositionCase {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD error;          // last error after the call
    const char *contents; // the file afterwards (nullptr: absent)
};

TEST(HostFiles, CreationDispositions)
{
    // Succeeding on an existing file, CREATE_ALWAYS and OPEN_ALWAYS still set
    // ERROR_ALREADY_EXISTS; refused calls leave the file as they found it. 0 and 6 lie outside
    // CREATE_NEW (1) to TRUNCATE_EXISTING (5).
    const DispositionCase cases[] = {
        {CREATE_NEW, false, true, 0, ""},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {CREATE_ALWAYS, false, true, 0, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_EXISTING, true, true, 0, "old"},
        {OPEN_ALWAYS, false, true, 0, ""},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {TRUNCATE_EXISTING, true, true, 0, ""},
        {0, true, false, ERROR_INVALID_PARAMETER, "old"},
        {6, false, false, ERROR_INVALID_PARAMETER, nullptr},
    };
    for (const DispositionCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << " exists " << c.exists);
        std::error_code ec;
        // The error_code overload keeps a missing file from throwing, so each row starts with no
        // d.txt.
        fs::remove(HostPath("d.txt"), ec);
        if (c.exists)
            MakeHostFile("d.txt", "old");
        SetLastError(kMarker);
        HANDLE h = Open(u"\\d.txt", kReadWrite, 0, c.disposition);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        // Checked on success too, so rows that expect 0 prove the call cleared the marker.
        EXPECT_EQ(GetLastError(), c.error);
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        // A null contents entry means the file must not exist after the call.
        EXPECT_EQ(fs::exists(HostPath("d.txt")), c.contents != nullptr);
        if (c.contents) {
            EXPECT_EQ(HostContents("d.txt"), c.contents);
        }
    }
}

TEST(HostFiles, NamesIgnoreCaseAndTakeEitherSeparator)
{
    ASSERT_TRUE(CreateDirectoryW(u"\\Logs", nullptr));
    HANDLE h = Open(u"\\Logs\\Boot.TXT", GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(WriteFile(h, "hi", 2, nullptr, nullptr));
    CloseHandle(h);
    // The host keeps the case the name was created with.
    EXPECT_EQ(HostContents("Logs/Boot.TXT"), "hi");

    // Lower case, forward slashes, no leading separator, a doubled leading separator and a "."
    // component all resolve to the same file.
    for (LPCWSTR name : {u"\\logs\\boot.txt", u"/LOGS/BOOT.txt", u"logs\\Boot.TXT",
                         u"\\\\Logs\\.\\boot.txt"}) {
        SCOPED_TRACE(hosted::ToUtf8(name));
        h = Open(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        EXPECT_EQ(GetFileSize(h, nullptr), 2u);
        CloseHandle(h);
    }
    // A file made through another case of its folder lands in that folder.
    h = Open(u"\\LOGS\\second.txt", GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_TRUE(fs::exists(HostPath("Logs/second.txt")));
}

// A failing call's argument and expected error; disposition is read only by the open test, so
// other callers pass 0.
struct NameError {
    LPCWSTR name;
    DWORD disposition;
    DWORD error;
};

// call(case) must fail with the case's error for each case.
template <class Call>
void ExpectFailures(std::initializer_list<NameError> cases, Call call)
{
    for (const NameError &c : cases) {
        SCOPED_TRACE(hosted::ToUtf8(c.name));
        // The marker is reset for each case, so the error checked is always one the call itself
        // set.
        SetLastError(kMarker);
        EXPECT_FALSE(call(c));
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST(HostFiles, OpenErrors)
{
    ASSERT_TRUE(CreateDirectoryW(u"\\dir", nullptr));
    MakeHostFile("plain.txt", "x");
    // A file used as a folder gives ERROR_PATH_NOT_FOUND, a folder or the root opened as a file
    // gives ERROR_ACCESS_DENIED, and "..", '*' and '|' are invalid names, whereas "." was accepted
    // earlier.
    ExpectFailures(
        {
            {u"\\missing.txt", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
            {u"\\nodir\\a.txt", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
            {u"\\nodir\\a.txt", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
            {u"\\plain.txt\\a.txt", OPEN_ALWAYS, ERROR_PATH_NOT_FOUND},
            {u"\\dir", OPEN_EXISTING, ERROR_ACCESS_DENIED},
            {u"\\", OPEN_EXISTING, ERROR_ACCESS_DENIED},
            {u"", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
            {u"\\dir\\..\\plain.txt", OPEN_EXISTING, ERROR_INVALID_NAME},
            {u"\\a*b.txt", CREATE_ALWAYS, ERROR_INVALID_NAME},
            {u"\\a|b.txt", CREATE_ALWAYS, ERROR_INVALID_NAME},
        },
        [](const NameError &c) {
            HANDLE h = Open(c.name, GENERIC_READ, 0, c.disposition);
            // A handle opened by mistake is closed so it cannot block later cases; the result then
            // fails the check.
            if (h != INVALID_HANDLE_VALUE)
                CloseHandle(h);
            return h != INVALID_HANDLE_VALUE;
        });
    SetLastError(kMarker);
    EXPECT_EQ(Open(nullptr, GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // TRUNCATE_EXISTING needs write access.
    SetLastError(kMarker);
    EXPECT_EQ(Open(u"\\plain.txt", GENERIC_READ, 0, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The refused truncate left the file's contents alone.
    EXPECT_EQ(HostContents("plain.txt"), "x");
}

TEST(HostFiles, AccessRightsAreChecked)
{
    MakeHostFile("rights.txt", "abc");
    char buffer[4];
    DWORD done = kMarker;

    // Sharing both reads and writes lets the writer below open alongside this reader.
    HANDLE reader = Open(u"\\rights.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         OPEN_EXISTING);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    SetLastError(kMarker);
    EXPECT_FALSE(WriteFile(reader, "z", 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // A refused write reports zero bytes done instead of leaving the marker.
    EXPECT_EQ(done, 0u);

    HANDLE writer = Open(u"\\rights.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         OPEN_EXISTING);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    done = kMarker;
    SetLastError(kMarker);
    EXPECT_FALSE(ReadFile(writer, buffer, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(done, 0u);

    // Device I/O control means nothing to a file.
    SetLastError(kMarker);
    EXPECT_FALSE(DeviceIoControl(reader, 1, nullptr, 0, nullptr, 0, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    CloseHandle(reader);
    CloseHandle(writer);
}

// Two opens of one file: access and share mode of each, and whether the second succeeds.
struct ShareCase {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
};

TEST(HostFiles, ShareModes)
{
    MakeHostFile("shared.txt", "data");
    constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE;
    constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
    // The second open succeeds only if the first share mode allows its access and its own share
    // mode allows the first's access: in the fourth row, W is within SR|SW and SR covers the first
    // R, so it opens.
    const ShareCase cases[] = {
        {R, 0, R, SR, false},         // the first open shares nothing
        {R, SR, R, SR, true},         // two readers sharing reads
        {R, SR, W, SR | SW, false},   // a writer while the reader shares only reads
        {R, SR | SW, W, SR, true},    // the writer shares the reader's reads
        {W, SR, R, SR, false},        // the newcomer must share the writer's writes
        {W, SR, R, SR | SW, true},
        {0, 0, R | W, 0, true},       // access 0 (query only) conflicts with nothing
        {R | W, 0, 0, 0, true},
    };
    for (const ShareCase &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.firstAccess << "/" << c.firstShare
                                        << " then " << c.secondAccess << "/" << c.secondShare);
        HANDLE first = Open(u"\\shared.txt", c.firstAccess, c.firstShare, OPEN_EXISTING);
        // ASSERT stops the test here, since the rows that follow need the first handle.
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        SetLastError(kMarker);
        HANDLE second = Open(u"\\shared.txt", c.secondAccess, c.secondShare, OPEN_EXISTING);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens);
        if (!c.secondOpens) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        }
        if (second != INVALID_HANDLE_VALUE)
            CloseHandle(second);
        // Both handles are closed before the next row, so each row starts with the file unopened.
        CloseHandle(first);
    }

    // A refused CREATE_ALWAYS truncates nothing; after the close it works.
    HANDLE held = Open(u"\\shared.txt", R, 0, OPEN_EXISTING);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The held handle shares nothing, so CREATE_ALWAYS through another case is refused, and the
    // content "data" shows the refusal came before any truncation.
    EXPECT_EQ(Open(u"\\SHARED.TXT", W, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(HostContents("shared.txt"), "data");
    CloseHandle(held);
    HANDLE again = Open(u"\\SHARED.TXT", W, 0, CREATE_ALWAYS);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
    EXPECT_EQ(HostContents("shared.txt"), "");
}

TEST(HostFiles, DeletingFiles)
{
    ASSERT_TRUE(CreateDirectoryW(u"\\dir", nullptr));
    MakeHostFile("gone.txt", "x");
    HANDLE h = Open(u"\\gone.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // An open file cannot be deleted, whatever it shares.
    SetLastError(kMarker);
    // Even a handle sharing reads and writes blocks deletion.
    EXPECT_FALSE(DeleteFileW(u"\\gone.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(h);
    EXPECT_TRUE(DeleteFileW(u"\\GONE.txt"));
    EXPECT_FALSE(fs::exists(HostPath("gone.txt")));

    // DeleteFileW does not remove folders, so "\dir" gives ERROR_ACCESS_DENIED; a missing folder
    // on the path gives ERROR_PATH_NOT_FOUND.
    ExpectFailures(
        {
            {u"\\gone.txt", 0, ERROR_FILE_NOT_FOUND},
            {u"\\nodir\\gone.txt", 0, ERROR_PATH_NOT_FOUND},
            {u"\\dir", 0, ERROR_ACCESS_DENIED},
            {u"\\dir\\..\\x", 0, ERROR_INVALID_NAME},
        },
        [](const NameError &c) { return DeleteFileW(c.name); });
}

TEST(HostFiles, MakingFolders)
{
    EXPECT_TRUE(CreateDirectoryW(u"\\a", nullptr));
    // The parent is found regardless of case, so b lands inside a.
    EXPECT_TRUE(CreateDirectoryW(u"\\A\\b", nullptr));
    EXPECT_TRUE(fs::is_directory(HostPath("a/b")));
    // An existing folder named in another case still counts as existing, and a missing parent is
    // not created.
    ExpectFailures(
        {
            {u"\\a", 0, ERROR_ALREADY_EXISTS},
            {u"\\A\\B", 0, ERROR_ALREADY_EXISTS},
            {u"\\x\\y", 0, ERROR_PATH_NOT_FOUND},
            {u"\\a\\?", 0, ERROR_INVALID_NAME},
        },
        [](const NameError &c) { return CreateDirectoryW(c.name, nullptr); });
}

// File handles belong to the process that opened them; its end closes them.
TEST(HostFiles, HandlesBelongToTheirProcess)
{
    hosted::Process &app = hosted::CreateProcess(u"app.exe");
    HANDLE h;
    {
        // Calls inside this block run as app, so app owns the handle.
        hosted::ProcessScope asApp(app);
        h = Open(u"\\app.txt", kReadWrite, 0, CREATE_NEW);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
    }
    DWORD done = kMarker;
    SetLastError(kMarker);
    // Outside app's scope the same handle value is not valid.
    EXPECT_FALSE(WriteFile(h, "x", 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // The file is still open through app's handle, which shares nothing, so even a read-sharing
    // open fails.
    EXPECT_EQ(Open(u"\\app.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING),
              INVALID_HANDLE_VALUE); // still held without sharing

    // Ending app closes its handles, so an open that shares nothing now succeeds.
    hosted::EndProcess(app);
    HANDLE after = Open(u"\\app.txt", GENERIC_READ, 0, OPEN_EXISTING);
    EXPECT_NE(after, INVALID_HANDLE_VALUE);
    CloseHandle(after);
}

// ---------------------------------------------------------------------------
// Directory searches and C streams
// ---------------------------------------------------------------------------

// A folder "\Pics\" with files and a subfolder, made from the host side.
class Search : public ::testing::Test {
protected:
    // Runs before each test in the fixture; "A.raw" has an upper-case first letter and "b.raw" a
    // lower-case one, so listing order shows whether sorting ignores case.
    void SetUp() override
    {
        fs::create_directories(HostPath("Pics/sub"));
        MakeHostFile("Pics/b.raw", "bbbb");
        MakeHostFile("Pics/A.raw", "aa");
        MakeHostFile("Pics/c.txt", "");
        MakeHostFile("Pics/sub/inner.raw", "x");
    }

    // Every entry a search for pattern returns, as name and directory flag.
    static std::vector<std::string> Names(LPCWSTR pattern)
    {
        std::vector<std::string> names;
        WIN32_FIND_DATAW data;
        HANDLE h = FindFirstFileW(pattern, &data);
        if (h == INVALID_HANDLE_VALUE)
            return names;
        do {
            std::string name;
            // Each UTF-16 unit is narrowed to one char, which holds for the ASCII names used here.
            for (const WCHAR *c = data.cFileName; *c; ++c)
                name += char(*c);
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                name += "/";
            names.push_back(name);
        } while (FindNextFileW(h, &data));
        // The loop ends when FindNextFileW fails; that failure must be the normal end of the list
        // and not some other error.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
        EXPECT_TRUE(FindClose(h));
        return names;
    }
};

TEST_F(Search, ListsFilesAndFoldersInNameOrderWithoutDotEntries)
{
    using V = std::vector<std::string>;
    // No "." or ".." entries, and the order ignores case: "A.raw", "b.raw", "c.txt", "sub".
    EXPECT_EQ(Names(u"\\Pics\\*"), (V{"A.raw", "b.raw", "c.txt", "sub/"}));
    EXPECT_EQ(Names(u"\\pics\\*.RAW"), (V{"A.raw", "b.raw"}));
    EXPECT_EQ(Names(u"\\Pics\\?.raw"), (V{"A.raw", "b.raw"}));
    EXPECT_EQ(Names(u"\\Pics\\b*"), (V{"b.raw"}));
    // A pattern without wildcards that names a folder returns that folder's own entry, not its
    // contents.
    EXPECT_EQ(Names(u"\\Pics\\SUB"), (V{"sub/"}));
    EXPECT_EQ(Names(u"\\Pics\\sub\\*"), (V{"inner.raw"}));
}

TEST_F(Search, EntryDataCarriesSizeAndAttributes)
{
    // Zeroed first, so a nonzero write time proves the search filled it in.
    WIN32_FIND_DATAW data{};
    HANDLE h = FindFirstFileW(u"\\Pics\\b.raw", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.nFileSizeLow, 4u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
    EXPECT_EQ(std::u16string(data.cFileName), u"b.raw");
    SetLastError(kMarker);
    // A pattern naming one file yields exactly one entry.
    EXPECT_FALSE(FindNextFileW(h, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(h));
}

TEST_F(Search, Errors)
{
    fs::create_directories(HostPath("Empty"));
    struct Case {
        LPCWSTR pattern;
        DWORD error;
    } cases[] = {
        {u"\\Empty\\*", ERROR_FILE_NOT_FOUND},
        {u"\\Pics\\*.bmp", ERROR_FILE_NOT_FOUND},
        {u"\\Pics\\", ERROR_FILE_NOT_FOUND},
        {u"\\Missing\\*", ERROR_PATH_NOT_FOUND},
        {u"\\Pics\\b.raw\\*", ERROR_PATH_NOT_FOUND},
        {u"\\..\\*", ERROR_INVALID_NAME},
        {u"\\Pics\\a|b", ERROR_INVALID_NAME},
    };
    for (const Case &c : cases) {
        WIN32_FIND_DATAW data;
        SetLastError(kMarker);
        EXPECT_EQ(FindFirstFileW(c.pattern, &data), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
    WIN32_FIND_DATAW data;
    EXPECT_EQ(FindFirstFileW(nullptr, &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // Only a search handle is a search; a closed one is gone.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_FALSE(FindNextFileW(event, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(FindClose(event));
    EXPECT_TRUE(CloseHandle(event));
    HANDLE h = FindFirstFileW(u"\\Pics\\*", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(FindClose(h));
    // A search handle is gone after its first FindClose.
    EXPECT_FALSE(FindClose(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Search, ListingIsTakenWhenTheSearchBegins)
{
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(u"\\Pics\\*.raw", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // FindFirstFileW has already returned A.raw; the listing was taken then, so adding B2.raw and
    // removing b.raw on the host changes nothing: the next entry is still b.raw and then the list
    // ends.
    MakeHostFile("Pics/B2.raw", "");
    fs::remove(HostPath("Pics/b.raw"));
    ASSERT_TRUE(FindNextFileW(h, &data));
    EXPECT_EQ(std::u16string(data.cFileName), u"b.raw");
    EXPECT_FALSE(FindNextFileW(h, &data));
    EXPECT_TRUE(FindClose(h));
}

// A program reads the entries a search found through C streams; a folder
// among them does not open.
TEST_F(Search, FoundFilesOpenAsStreamsFoldersDoNot)
{
    FILE *f = _wfopen(u"\\PICS\\b.raw", u"rb");
    ASSERT_NE(f, nullptr);
    // Zeroed, so the string ends after the 4 bytes read; asking for 8 returns only what the file
    // holds.
    char buffer[8] = {};
    EXPECT_EQ(fread(buffer, 1, sizeof buffer, f), 4u);
    EXPECT_EQ(std::string(buffer), "bbbb");
    EXPECT_EQ(fclose(f), 0);
    SetLastError(kMarker);
    EXPECT_EQ(_wfopen(u"\\Pics\\sub", u"rb"), nullptr);
    // A folder opened as a stream fails with the same error CreateFileW gives for it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

} // namespace

namespace {

// The C library's fopen reaches the same files: a bare name is below the
// root (the device has no current folder), "w+" empties an existing file.
TEST(HostFiles, CStreamsOpenBelowTheRoot)
{
    MakeHostFile("stream.txt", "old contents");
    // "w+" truncates the existing "old contents" before the write.
    FILE *file = _wfopen(u"stream.txt", u"w+");
    ASSERT_NE(file, nullptr);
    std::fputs("new\r\n", file);
    std::fclose(file);
    // The host file holds exactly the five bytes written, so the stream added no extra carriage
    // return.
    EXPECT_EQ(HostContents("stream.txt"), "new\r\n");

    // A root-relative name in another case reaches the file the bare name made.
    file = _wfopen(u"\\STREAM.TXT", u"r");
    ASSERT_NE(file, nullptr);
    std::fclose(file);

    SetLastError(kMarker);
    EXPECT_EQ(_wfopen(u"\\missing\\stream.txt", u"w"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    // A leading ".." is refused as an invalid name even though bare names resolve below the root.
    EXPECT_EQ(_wfopen(u"..\\stream.txt", u"w"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_NAME));
}

} // namespace
