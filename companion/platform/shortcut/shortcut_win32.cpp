// A shell link through COM, on the calling thread from COM's start to its end.
#include <windows.h>
//
#include <objbase.h>
#include <objidl.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <filesystem>

#include "base/format.h"
#include "companion/platform/shortcut/shortcut.h"
#include "companion/platform/syserr/syserr.h"
#include "companion/platform/win32/win32.h"

namespace qv::platform {
namespace {

// Ten characters and the terminating zero fit the 16 bytes; access denied, for one, reads
// 0x80070005.
std::string hresult(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// A failed call, named by its index in the interface's table.
base::Error comCall(int index, HRESULT hr) {
  return base::Errorf("COM call %d: HRESULT %s", index, hresult(hr));
}

// shell32.dll's SHChangeNotify, from the system folder only.
struct ShellNotify {
  // Stops at the first failure and keeps it in `error`, which ShellNotifyIconChange then returns.
  // Nothing frees the library, so `proc` stays valid.
  ShellNotify() {
    library = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) {
      error = win32::LastError("load", "shell32.dll");
      return;
    }
    proc = GetProcAddress(library, "SHChangeNotify");
    if (proc == nullptr) error = win32::LastError("find SHChangeNotify in", "shell32.dll");
  }
  HMODULE library = nullptr;
  FARPROC proc = nullptr;
  base::Error error;
};

// Found once, at start-up.
const ShellNotify kShellNotify;

}  // namespace

base::Error ShellNotifyIconChange() {
  if (kShellNotify.proc == nullptr) return kShellNotify.error;
  using Notify = void(WINAPI*)(LONG event, UINT flags, LPCVOID item1, LPCVOID item2);
  auto notify = reinterpret_cast<Notify>(reinterpret_cast<void*>(kShellNotify.proc));
  // The call returns nothing to check, and the event concerns no single item, so both items are
  // null.
  notify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return {};
}

base::Error CreateShortcut(const std::string& link, const std::string& target,
                           const std::string& description) {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // RPC_E_CHANGED_MODE means that this thread already runs COM in another mode. That COM serves
  // here too, but a failed start must not be matched by CoUninitialize, so `uninit` is false then.
  if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) {
    return base::Errorf("start COM: %w", win32::CodeError("CoInitializeEx", "", hr));
  }
  bool uninit = SUCCEEDED(hr);  // S_OK and S_FALSE (already started) both need the end call
  base::Error err;
  IShellLinkW* shell = nullptr;
  IPersistFile* file = nullptr;
  // From here on a failure is only kept in `err`, so that every path reaches the releases at the
  // end.
  hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                        reinterpret_cast<void**>(&shell));
  if (FAILED(hr)) {
    err = base::Errorf("create the shell link: HRESULT %s", hresult(hr));
  } else {
    std::wstring wtarget = win32::Widen(target);
    std::wstring folder = std::filesystem::path(wtarget).parent_path().wstring();
    std::wstring wdesc = win32::Widen(description);
    if (FAILED(hr = shell->SetPath(wtarget.c_str()))) {
      // The index counts the interface's methods from 0, with the three of IUnknown first: SetPath
      // is the 21st of IShellLinkW, hence 20.
      err = comCall(20, hr);
    } else if (FAILED(hr = shell->SetWorkingDirectory(folder.c_str()))) {
      err = comCall(9, hr);
    } else if (FAILED(hr = shell->SetDescription(wdesc.c_str()))) {
      err = comCall(7, hr);
    } else if (FAILED(hr = shell->SetIconLocation(wtarget.c_str(), 0))) {
      err = comCall(17, hr);
    } else if (FAILED(
                   hr = shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      err = comCall(0, hr);
    } else {
      // The folder is made only after the link object has been filled, so an earlier failure
      // leaves no new folder behind.
      std::filesystem::path wlink(win32::Widen(link));
      std::error_code ec;
      std::filesystem::create_directories(wlink.parent_path(), ec);
      if (ec) {
        err = WindowsPathError("mkdir", win32::Narrow(wlink.parent_path().wstring()),
                               static_cast<uint32_t>(ec.value()));
      } else if (FAILED(hr = file->Save(wlink.wstring().c_str(), TRUE))) {
        // This index counts in the table of IPersistFile, not of IShellLinkW.
        err = comCall(6, hr);
      }
    }
  }
  // Each pointer is null unless its interface was obtained. The releases come before
  // CoUninitialize, which may unload the code behind the objects.
  if (file != nullptr) file->Release();
  if (shell != nullptr) shell->Release();
  if (uninit) CoUninitialize();
  return err;
}

}  // namespace qv::platform
