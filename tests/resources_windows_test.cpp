// kalvor.exe's resources carry the project's version: the manifest's assembly identity and
// the version resource's fixed file version both read X.Y.Z.0.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// KALVOR_EXE is the program's Unix path; Wine shows the Unix root as drive Z:.
std::wstring exe_path() {
  const std::string unix_path = KALVOR_EXE;
  return L"Z:" + std::wstring(unix_path.begin(), unix_path.end());
}

std::string four_part(const std::string& version) { return version + ".0"; }

TEST(ProgramResources, ManifestCarriesTheProjectsVersion) {
  HMODULE module = LoadLibraryExW(exe_path().c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << GetLastError();
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(found, nullptr);
  const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
  const std::string manifest(bytes, SizeofResource(module, found));
  FreeLibrary(module);
  EXPECT_NE(manifest.find("name=\"Kalvor\" version=\"" + four_part(KALVOR_VERSION) + "\""),
            std::string::npos)
      << manifest;
}

TEST(ProgramResources, VersionResourceCarriesTheProjectsVersion) {
  const std::wstring path = exe_path();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  const std::string version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(version, four_part(KALVOR_VERSION));
}

}  // namespace
