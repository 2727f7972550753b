#include <windows.h>
//
#include <gtest/gtest.h>
#include <objbase.h>
#include <objidl.h>
#include <shlguid.h>
#include <shobjidl.h>

#include <filesystem>

#include "companion/platform/shortcut/shortcut.h"
#include "companion/platform/win32/win32.h"

namespace qv::platform {
namespace {

// Reads a link back through the shell: its target and working folder.
void readLink(const std::wstring& link, std::wstring* target, std::wstring* folder) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* shell = nullptr;
  IPersistFile* file = nullptr;
  ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IShellLinkW, reinterpret_cast<void**>(&shell))));
  ASSERT_TRUE(SUCCEEDED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
  ASSERT_TRUE(SUCCEEDED(file->Load(link.c_str(), STGM_READ)));
  wchar_t buf[MAX_PATH];
  ASSERT_TRUE(SUCCEEDED(shell->GetPath(buf, MAX_PATH, nullptr, 0)));
  *target = buf;
  ASSERT_TRUE(SUCCEEDED(shell->GetWorkingDirectory(buf, MAX_PATH)));
  *folder = buf;
  file->Release();
  shell->Release();
  CoUninitialize();
}

TEST(CreateShortcut, WritesALinkTheShellReadsBackAndReplacesAnOldOne) {
  auto dir = std::filesystem::temp_directory_path() / "qv-shortcut-test";
  std::filesystem::remove_all(dir);
  auto exe = dir / "Programs" / "Quorvane" / "quorvane-companion.exe";
  std::filesystem::create_directories(exe.parent_path());
  CopyFileW(L"C:\\windows\\system32\\cmd.exe", exe.wstring().c_str(), FALSE);
  auto link = dir / "Start Menu" / "Programs" / "Quorvane.lnk";
  ASSERT_FALSE(CreateShortcut(link.string(), (dir / "old.exe").string(), "Quorvane"));
  base::Error err = CreateShortcut(link.string(), exe.string(), "Quorvane");
  ASSERT_FALSE(err) << err.Message();
  std::wstring target, folder;
  readLink(link.wstring(), &target, &folder);
  EXPECT_TRUE(std::filesystem::equivalent(target, exe)) << win32::Narrow(target);
  EXPECT_TRUE(std::filesystem::equivalent(folder, exe.parent_path()));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv::platform
