// What the applet tests share: the default registry, the control panel, registry reads and writes, and pictures of dialogs.
#pragma once

#include <devload.h>
#include <hosted/clock.h>
#include <hosted/controlpanel.h>
#include <hosted/gwes.h>
#include <hosted/registry.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace applet_test {

namespace gwes = hosted::gwes;

// The registry of the virtual module and its "OTG1:", on a frozen clock.
inline void BootModule(bool withOtg = true)
{
    hosted::clock::SetRate(0);
    gwes::SetScreenSize(800, 480);
    std::string error;
    ASSERT_TRUE(hosted::registry::LoadFile(PXA_DEFAULT_REGISTRY, &error)) << error;
    if (withOtg) {
        ASSERT_NE(ActivateDeviceEx(u"Drivers\\BuiltIn\\OTG", nullptr, 0, nullptr), nullptr);
    }
}

inline std::optional<DWORD> ReadDword(HKEY root, const char16_t *path, const char16_t *name)
{
    DWORD value = 0, type = 0, size = sizeof(value);
    HKEY key;
    if (RegOpenKeyExW(root, path, 0, 0, &key) != ERROR_SUCCESS)
        return std::nullopt;
    LONG r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(&value), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || type != REG_DWORD)
        return std::nullopt;
    return value;
}

inline std::optional<std::u16string> ReadString(HKEY root, const char16_t *path, const char16_t *name)
{
    char16_t value[300] = {};
    DWORD type = 0, size = sizeof(value) - 2;
    HKEY key;
    if (RegOpenKeyExW(root, path, 0, 0, &key) != ERROR_SUCCESS)
        return std::nullopt;
    LONG r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(value), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || type != REG_SZ)
        return std::nullopt;
    return std::u16string(value);
}

// Writes a value, creating the key when needed.
inline void Write(HKEY root, const char16_t *path, const char16_t *name, DWORD type, const void *data,
                  DWORD size)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, 0, nullptr, &key, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE *>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

inline void WriteDword(HKEY root, const char16_t *path, const char16_t *name, DWORD value)
{
    Write(root, path, name, REG_DWORD, &value, sizeof(value));
}

inline void WriteString(HKEY root, const char16_t *path, const char16_t *name, const std::u16string &text)
{
    Write(root, path, name, REG_SZ, text.c_str(), DWORD((text.size() + 1) * 2));
}

inline void DeleteValue(HKEY root, const char16_t *path, const char16_t *name)
{
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(root, path, 0, 0, &key), ERROR_SUCCESS);
    RegDeleteValueW(key, name);
    RegCloseKey(key);
}

// Saves a picture of a window under the build's test-results folder and
// checks that it was written.
inline void Picture(HWND window, const std::string &name)
{
    std::filesystem::create_directories(APPLET_PICTURE_DIR);
    std::string path = std::string(APPLET_PICTURE_DIR) + "/" + name + ".png";
    ASSERT_TRUE(gwes::SavePicture(window, path));
    EXPECT_GT(std::filesystem::file_size(path), 0u);
}

// The control panel with one library loaded, and the dialog it opens.
class PanelTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        panel.reset();
        gwes::SetMessageBoxHook(nullptr);
    }

    void StartPanel()
    {
        panel = hosted::controlpanel::Start();
        ASSERT_NE(panel, nullptr);
    }

    // Waits until the panel's thread has settled (a dialog open, or the
    // call done).
    void Idle() { ASSERT_TRUE(panel->WaitIdle()); }

    // The visible dialog with this caption in the panel's process.
    HWND FindDialog(std::u16string_view caption)
    {
        return gwes::FindTopLevel(u"#32770", caption, panel->ProcessId());
    }

    int Check(HWND dialog, int id) { return gwes::CheckState(gwes::FindControl(dialog, id)); }

    void Click(HWND dialog, int id)
    {
        ASSERT_TRUE(gwes::Click(gwes::FindControl(dialog, id))) << id;
        Idle();
    }

    // Loads the applet into a panel on first use, opens it and returns its
    // dialog.
    HWND OpenApplet(const char16_t *module, std::u16string_view caption)
    {
        if (!panel) {
            StartPanel();
            EXPECT_TRUE(panel->Load(module));
        }
        panel->Open();
        EXPECT_TRUE(panel->WaitIdle());
        HWND dialog = FindDialog(caption);
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }

    // Clicks a button that ends the dialog and waits for CPL_DBLCLK to return.
    void End(HWND dialog, int id)
    {
        ASSERT_TRUE(gwes::Click(gwes::FindControl(dialog, id))) << id;
        ASSERT_EQ(panel->WaitDone(), LONG_PTR(0));
    }

    // The end code of the last modal dialog with this caption.
    std::optional<INT_PTR> EndCode(std::u16string_view caption)
    {
        std::optional<INT_PTR> code;
        for (const auto &d : gwes::EndedDialogs())
            if (d.caption == caption)
                code = d.result;
        return code;
    }

    std::shared_ptr<hosted::controlpanel::Panel> panel;
};

} // namespace applet_test
