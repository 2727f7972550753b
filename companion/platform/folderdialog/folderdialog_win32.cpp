// The shell's common item dialog (IFileOpenDialog) in folder mode, on a
// single-threaded COM apartment of the calling thread.
#include "companion/platform/win32/win32.h"
//
#include <shobjidl.h>

#include "base/format.h"
#include "companion/platform/folderdialog/folderdialog.h"

namespace qv::platform {
namespace {

// Releases a COM interface when it goes out of scope.
template <typename T>
struct ComRef {
  T* p = nullptr;
  ~ComRef() {
    if (p) p->Release();
  }
};

base::Error hresultError(std::string_view what, HRESULT hr) {
  // An HRESULT is signed; the cast lets a failure such as E_FAIL print as 0x80004005.
  return base::Errorf("folder dialog: %s: HRESULT 0x%08X", what, static_cast<uint32_t>(hr));
}

}  // namespace

const base::Error ErrDialogCancelled = base::Error::New("the dialog was cancelled");
const base::Error ErrDialogMissing = base::Error::New("no folder dialog");
const std::vector<std::string> kDialogPrograms = {};  // the shell's dialog is no program

base::Result<std::string> ChooseFolder(const std::string& title, const DialogOptions&) {
  HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // RPC_E_CHANGED_MODE means the thread already has a COM apartment of the other kind; the dialog
  // is then tried in that one.
  if (FAILED(init) && init != RPC_E_CHANGED_MODE) return base::Fail(hresultError("COM", init));
  // Each successful CoInitializeEx, S_FALSE included, needs one CoUninitialize; the changed-mode
  // case must have none. Declared before the ComRefs, so it is destroyed after them and the
  // interfaces are released while COM is still up.
  struct Uninit {
    bool on;
    ~Uninit() {
      if (on) CoUninitialize();
    }
  } uninit{SUCCEEDED(init)};

  ComRef<IFileOpenDialog> dialog;
  HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&dialog.p));
  if (FAILED(hr)) return base::Fail(ErrDialogMissing);
  FILEOPENDIALOGOPTIONS options = 0;
  dialog.p->GetOptions(&options);
  // SetOptions replaces the whole set, so the flags are added to those just read.
  // FOS_FORCEFILESYSTEM limits the choice to items with a file system path, which GetDisplayName
  // asks for below.
  dialog.p->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  std::wstring wideTitle = win32::Widen(title);
  dialog.p->SetTitle(wideTitle.c_str());
  hr = dialog.p->Show(nullptr);
  // Cancelling is a failed HRESULT too, so it is picked out before the general test.
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return base::Fail(ErrDialogCancelled);
  if (FAILED(hr)) return base::Fail(hresultError("show", hr));

  ComRef<IShellItem> item;
  hr = dialog.p->GetResult(&item.p);
  if (FAILED(hr)) return base::Fail(hresultError("result", hr));
  PWSTR path = nullptr;
  hr = item.p->GetDisplayName(SIGDN_FILESYSPATH, &path);
  if (FAILED(hr)) return base::Fail(hresultError("path", hr));
  std::string chosen = win32::Narrow(path);
  // The shell allocated the string and the caller frees it, once it has been converted.
  CoTaskMemFree(path);
  return chosen;
}

}  // namespace qv::platform
