// Maps the platform dialog's outcomes onto the picker's error values.
#include "companion/internal/picker/picker.h"

#include "base/format.h"

namespace qv::picker {

// Pick runs whatever callable it is given, normally the one SystemDialog builds around a program
// search, and translates only cancellation and a missing dialog; paths and other errors pass
// through.
const base::Error ErrNotChosen = base::Error::New("no folder was chosen");
const base::Error ErrNoDialog = base::Error::New("there is no folder dialog on this machine");

Dialog SystemDialog(platform::ProgramSearch programs) {
  return [programs = std::move(programs)](const std::string& title) {
    return platform::ChooseFolder(title, {.Programs = programs});
  };
}

base::Result<std::string> Pick(const Dialog& dialog) {
  // Calling an empty std::function would throw, so an unset dialog is answered here.
  if (!dialog) return base::Fail(ErrNoDialog);
  auto chosen = dialog(kTitle);
  if (chosen) return chosen;
  const base::Error& err = chosen.error();
  if (err.Is(platform::ErrDialogCancelled)) return base::Fail(ErrNotChosen);
  if (err.Is(platform::ErrDialogMissing)) {
    const MissingPrograms* missing = err.As<MissingPrograms>();
    if (missing == nullptr || missing->Names.empty()) return base::Fail(ErrNoDialog);
    std::string names;
    // The separator is skipped while names is empty: {"zenity", "kdialog"} gives "zenity or
    // kdialog".
    for (const std::string& name : missing->Names) names += (names.empty() ? "" : " or ") + name;
    // Carrying the payload and wrapping ErrNoDialog lets callers use both As and Is; one name, or
    // three, reads "none".
    return base::Fail(base::Error::Typed(
        *missing,
        base::Sprintf("%s: %s is needed, and %s was found", ErrNoDialog.Message(), names,
                      missing->Names.size() == 2 ? "neither" : "none"),
        ErrNoDialog));
  }
  return chosen;
}

}  // namespace qv::picker
