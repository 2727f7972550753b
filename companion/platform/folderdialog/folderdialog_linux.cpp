// No folder dialog is available to this build on Linux.
#include "companion/platform/folderdialog/folderdialog.h"

namespace qv::platform {

const base::Error ErrDialogCancelled = base::Error::New("the dialog was cancelled");
const base::Error ErrDialogMissing = base::Error::New("no folder dialog");

base::Result<std::string> ChooseFolder(const std::string&) { return base::Fail(ErrDialogMissing); }

}  // namespace qv::platform
