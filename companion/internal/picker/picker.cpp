// Maps the platform dialog's outcomes onto the picker's error values.
#include "companion/internal/picker/picker.h"

#include "companion/platform/folderdialog/folderdialog.h"

namespace qv::picker {

const base::Error ErrNotChosen = base::Error::New("no folder was chosen");
const base::Error ErrNoDialog = base::Error::New("there is no folder dialog on this machine");

base::Result<std::string> Pick(const Dialog& dialog) {
  auto chosen = dialog ? dialog(kTitle) : platform::ChooseFolder(kTitle);
  if (chosen) return chosen;
  if (chosen.error().Is(platform::ErrDialogCancelled)) return base::Fail(ErrNotChosen);
  if (chosen.error().Is(platform::ErrDialogMissing)) return base::Fail(ErrNoDialog);
  return chosen;
}

}  // namespace qv::picker
