// The version resource of both Windows files, read as Windows' own file properties read it.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
struct WindowsFile
{
    const char* name;
    const char* path;
    DWORD fileType;
};

// Each char is widened on its own, so the path has to be plain ASCII. "build/Orvo.exe" becomes
// "build\Orvo.exe".
std::wstring windowsPath (const char* path)
{
    std::wstring wide (path, path + std::char_traits<char>::length (path));
    std::replace (wide.begin(), wide.end(), L'/', L'\\');
    return wide;
}

// An empty vector stands for both failures, a file without version data and a read that went
// wrong, so the caller has just one case to test.
std::vector<unsigned char> versionInfoOf (const char* path)
{
    const auto file = windowsPath (path);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW (file.c_str(), &ignored);
    std::vector<unsigned char> info (size);
    if (size == 0 || !GetFileVersionInfoW (file.c_str(), 0, size, info.data()))
        info.clear();
    return info;
}

// The key's 040904E4 is the language 0x0409 followed by the code page 0x04E4, which is 1252: the
// same pair the test expects in the translation table. The value found points into `info`, so it
// is copied into the returned string. A missing entry gives "(missing)", which makes the
// comparison fail with readable text.
std::wstring stringValue (std::vector<unsigned char>& info, const wchar_t* name)
{
    const std::wstring key = std::wstring (L"\\StringFileInfo\\040904E4\\") + name;
    wchar_t* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW (info.data(), key.c_str(), reinterpret_cast<void**> (&value), &length) ||
        value == nullptr)
        return L"(missing)";
    return std::wstring (value);
}

class VersionResource : public testing::TestWithParam<WindowsFile>
{
};
} // namespace

TEST_P (VersionResource, NamesZembrolOrvoAndTheRelease100InUsEnglish)
{
    auto info = versionInfoOf (GetParam().path);
    ASSERT_FALSE (info.empty()) << GetParam().path << " has no version resource";

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root block "\" holds the fixed, language-independent fields. The pointer leads into
    // `info`, which must stay alive and unchanged while it is used.
    ASSERT_TRUE (VerQueryValueW (info.data(), L"\\", reinterpret_cast<void**> (&fixed), &length));
    ASSERT_NE (fixed, nullptr);
    // Each DWORD packs two 16-bit parts, the major one on top: 0x00010000 is 1.0, and with a zero
    // low DWORD the version reads 1.0.0.0.
    EXPECT_EQ (fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ (fixed->dwFileVersionLS, 0u);
    EXPECT_EQ (fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ (fixed->dwProductVersionLS, 0u);
    EXPECT_EQ (fixed->dwFileType, GetParam().fileType);

    struct Translation
    {
        WORD language;
        WORD codePage;
    }* translations = nullptr;
    ASSERT_TRUE (VerQueryValueW (info.data(), L"\\VarFileInfo\\Translation",
                                 reinterpret_cast<void**> (&translations), &length));
    // The length counts bytes and one pair takes 4, so a second translation would give 8 and fail
    // here.
    ASSERT_EQ (length, sizeof (Translation)) << "exactly one translation";
    EXPECT_EQ (translations->language, 0x0409);
    EXPECT_EQ (translations->codePage, 1252);

    const std::pair<const wchar_t*, const wchar_t*> strings[] = {
        {L"CompanyName", L"Zembrol"}, {L"FileDescription", L"Orvo"}, {L"ProductName", L"Orvo"},
        {L"FileVersion", L"1.0.0"},   {L"ProductVersion", L"1.0.0"},
    };
    for (const auto& [name, expected] : strings)
        EXPECT_EQ (stringValue (info, name), expected) << std::string (name, name + wcslen (name));
}

INSTANTIATE_TEST_SUITE_P (BothFiles, VersionResource,
                          testing::Values (WindowsFile{"Vst3", ORVO_VST3_BINARY, VFT_DLL},
                                           WindowsFile{"Standalone", ORVO_STANDALONE, VFT_APP}),
                          [] (const testing::TestParamInfo<WindowsFile>& info)
                          { return std::string (info.param.name); });
