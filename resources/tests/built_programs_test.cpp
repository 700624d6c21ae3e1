// The resources of the built kt850d-updater.exe and kt850d-launch.exe as Windows reads them from
// the files: the version block carries the version CMake was given (passed in here as compile
// definitions, not through the generated header the resource scripts include), and the updater
// carries its application manifest.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A path of the build tree as a Wine program names it (drive Z: is the Linux root).
std::wstring windows_path(const char* linux_path)
{
    std::wstring path = L"Z:";
    for (const char* c = linux_path; *c; ++c)
        path += *c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(*c));
    return path;
}

std::wstring widen(const char* ascii) { return windows_path(ascii).substr(2); }

class VersionBlock {
public:
    explicit VersionBlock(const std::wstring& file)
    {
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
        if (size == 0)
            return;
        data.resize(size);
        if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data()))
            data.clear();
    }

    bool present() const { return !data.empty(); }

    const VS_FIXEDFILEINFO* fixed() const
    {
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(data.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO))
            return nullptr;
        return static_cast<const VS_FIXEDFILEINFO*>(value);
    }

    // The first translation the block lists, as the "llllcccc" key of its string table.
    std::wstring first_translation() const
    {
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &value, &length) || length < 4)
            return {};
        const auto* pair = static_cast<const WORD*>(value);
        wchar_t key[9];
        std::swprintf(key, 9, L"%04x%04x", pair[0], pair[1]);
        return key;
    }

    // A value of the string table of the first translation; "<missing>" when there is none.
    std::wstring string(const std::wstring& name) const
    {
        const std::wstring path = L"\\StringFileInfo\\" + first_translation() + L"\\" + name;
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(data.data(), path.c_str(), &value, &length) || value == nullptr)
            return L"<missing>";
        return static_cast<const wchar_t*>(value);
    }

private:
    std::vector<unsigned char> data;
};

struct Program {
    const char* path;
    const wchar_t* description;
    const wchar_t* internal_name;
    const wchar_t* original_filename;
};

const Program kPrograms[] = {
    {KT_UPDATER_EXE, L"KT850D Updater", L"kt850d-updater", L"kt850d-updater.exe"},
    {KT_LAUNCHER_EXE, L"KT850D Updater launcher", L"kt850d-launch", L"kt850d-launch.exe"},
};

std::string manifest_of(const std::wstring& file)
{
    HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module)
        return {};
    std::string text;
    if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
        if (bytes)
            text.assign(bytes, SizeofResource(module, found));
    }
    FreeLibrary(module);
    return text;
}

}  // namespace

TEST(BuiltPrograms, VersionBlockHoldsTheProjectVersionAndNames)
{
    const std::wstring version = widen(KT_EXPECTED_VERSION);
    const DWORD expected_ms = MAKELONG(KT_EXPECTED_MINOR, KT_EXPECTED_MAJOR);
    const DWORD expected_ls = MAKELONG(0, KT_EXPECTED_PATCH);
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.path);
        const VersionBlock block(windows_path(p.path));
        ASSERT_TRUE(block.present()) << "no version block, error " << GetLastError();
        const VS_FIXEDFILEINFO* fixed = block.fixed();
        ASSERT_NE(fixed, nullptr);
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        EXPECT_EQ(fixed->dwFileVersionMS, expected_ms);
        EXPECT_EQ(fixed->dwFileVersionLS, expected_ls);
        EXPECT_EQ(fixed->dwProductVersionMS, expected_ms);
        EXPECT_EQ(fixed->dwProductVersionLS, expected_ls);
        EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

        EXPECT_EQ(block.first_translation(), L"040904b0");
        EXPECT_EQ(block.string(L"FileVersion"), version);
        EXPECT_EQ(block.string(L"ProductVersion"), version);
        EXPECT_EQ(block.string(L"ProductName"), L"KT850D Updater");
        EXPECT_EQ(block.string(L"CompanyName"), L"Ostrel");
        EXPECT_EQ(block.string(L"FileDescription"), p.description);
        EXPECT_EQ(block.string(L"InternalName"), p.internal_name);
        EXPECT_EQ(block.string(L"OriginalFilename"), p.original_filename);
    }
}

// What the manifest must say for Windows to start the updater unelevated, without OS version
// shims and unstretched; visual styles stay off (see the manifest's own comment).
TEST(BuiltPrograms, UpdaterManifestDeclaresLevelOsVersionsAndDpiAwareness)
{
    const std::string manifest = manifest_of(windows_path(KT_UPDATER_EXE));
    ASSERT_FALSE(manifest.empty()) << "no manifest resource 1";
    const char* required[] = {
        "level=\"asInvoker\"",
        "<dpiAware>true</dpiAware>",
        "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // Windows 7
        "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // Windows 8
        "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // Windows 8.1
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // Windows 10 and 11
    };
    for (const char* text : required)
        EXPECT_NE(manifest.find(text), std::string::npos) << text;
    EXPECT_EQ(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
}
