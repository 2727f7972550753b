/*
 * Runs both calls against the real shell: a link is written and read back through COM, and the
 * notice is caught by a window that registered for it.
 */
#include <windows.h>
//
#include <gtest/gtest.h>
#include <objbase.h>
#include <objidl.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <chrono>
#include <filesystem>

#include "companion/platform/shortcut/shortcut.h"
#include "companion/platform/win32/win32.h"

namespace qv::platform {
namespace {

struct Link {
  std::wstring Target, Folder, Arguments, Description, Icon;
  // Stays -1 until read, so the 0 expected by the test must come from the link.
  int IconIndex = -1;
};

// Reads a link back through the shell.
void readLink(const std::wstring& link, Link* out) {
  // CreateShortcut has ended its own use of COM, so reading needs a new start, matched by
  // CoUninitialize at the end.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* shell = nullptr;
  IPersistFile* file = nullptr;
  ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IShellLinkW, reinterpret_cast<void**>(&shell))));
  ASSERT_TRUE(SUCCEEDED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
  ASSERT_TRUE(SUCCEEDED(file->Load(link.c_str(), STGM_READ)));
  wchar_t buf[MAX_PATH];
  ASSERT_TRUE(SUCCEEDED(shell->GetPath(buf, MAX_PATH, nullptr, 0)));
  out->Target = buf;
  ASSERT_TRUE(SUCCEEDED(shell->GetWorkingDirectory(buf, MAX_PATH)));
  out->Folder = buf;
  ASSERT_TRUE(SUCCEEDED(shell->GetArguments(buf, MAX_PATH)));
  out->Arguments = buf;
  ASSERT_TRUE(SUCCEEDED(shell->GetDescription(buf, MAX_PATH)));
  out->Description = buf;
  ASSERT_TRUE(SUCCEEDED(shell->GetIconLocation(buf, MAX_PATH, &out->IconIndex)));
  out->Icon = buf;
  file->Release();
  shell->Release();
  CoUninitialize();
}

TEST(CreateShortcut, WritesALinkTheShellReadsBackAndReplacesAnOldOne) {
  auto dir = std::filesystem::temp_directory_path() / "qv-shortcut-test";
  std::filesystem::remove_all(dir);
  auto exe = dir / "Programs" / "Quorvane" / "quorvane-companion.exe";
  std::filesystem::create_directories(exe.parent_path());
  // The checks below use `equivalent`, which compares files on disk and not the spelling of paths,
  // so the target has to exist.
  CopyFileW(L"C:\\windows\\system32\\cmd.exe", exe.wstring().c_str(), FALSE);
  auto link = dir / "Start Menu" / "Programs" / "Quorvane.lnk";
  // This call has to create "Start Menu" and the folder in it by itself. Its target does not
  // exist, and the next call must replace the link.
  ASSERT_FALSE(CreateShortcut(link.string(), (dir / "old.exe").string(), "Quorvane"));
  base::Error err = CreateShortcut(link.string(), exe.string(), "Quorvane");
  ASSERT_FALSE(err) << err.Message();
  Link got;
  readLink(link.wstring(), &got);
  EXPECT_TRUE(std::filesystem::equivalent(got.Target, exe)) << win32::Narrow(got.Target);
  EXPECT_TRUE(std::filesystem::equivalent(got.Folder, exe.parent_path()));
  EXPECT_EQ(got.Arguments, L"");
  EXPECT_EQ(got.Description, L"Quorvane");
  EXPECT_TRUE(std::filesystem::equivalent(got.Icon, exe)) << win32::Narrow(got.Icon);
  EXPECT_EQ(got.IconIndex, 0);
  std::filesystem::remove_all(dir);
}

// The notice reaches a window that registered for association changes.
TEST(ShellNotifyIconChange, TellsTheShellThatAssociationsChanged) {
  // Message numbers from WM_APP up are left to programs, so no system message is taken for the
  // notice.
  constexpr UINT kNoticeMessage = WM_APP + 7;
  // Static, because a lambda that serves as a window procedure cannot capture.
  static LONG events = 0;
  WNDCLASSW cls{};
  cls.lpfnWndProc = [](HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
    if (msg == kNoticeMessage) {
      // Registered without SHCNRF_NewDelivery, the window gets the event itself in lParam.
      events |= static_cast<LONG>(lp);
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  };
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = L"QuorvaneShellNoticeTest";
  RegisterClassW(&cls);
  HWND hwnd = CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              cls.hInstance, nullptr);
  ASSERT_NE(hwnd, nullptr);
  // A null item list stands for the desktop, and TRUE takes in everything below it, so no notice
  // is left out because of its place.
  SHChangeNotifyEntry every{nullptr, TRUE};
  ULONG id = SHChangeNotifyRegister(hwnd, SHCNRF_ShellLevel | SHCNRF_InterruptLevel,
                                    SHCNE_ASSOCCHANGED, kNoticeMessage, 1, &every);
  ASSERT_NE(id, 0u);

  base::Error err = ShellNotifyIconChange();
  ASSERT_FALSE(err) << err.Message();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The notice comes as a message to a window of this thread, so the loop has to dispatch
  // messages. It ends at the first notice or after 60 seconds.
  while (events == 0 && std::chrono::steady_clock::now() < until) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(10);
  }
  // Only this event was registered for, and a repeated notice sets the same bit again, so equality
  // holds however many arrive.
  EXPECT_EQ(events, SHCNE_ASSOCCHANGED);
  SHChangeNotifyDeregister(id);
  DestroyWindow(hwnd);
}

}  // namespace
}  // namespace qv::platform
