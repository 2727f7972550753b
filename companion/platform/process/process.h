// The running programs, starting a program that outlives its starter, and
// running a program to its end.
//
//   auto procs = platform::ListProcesses([](std::string_view name) { return IsClient(name); });
//   for (const platform::Proc& p : *procs) ... p.Name, p.Path ...
//   base::Error err = platform::StartDetached(exe, {"-headless"}, workingDir);
//   auto ran = platform::RunForOutput(platform::FindOnPath("zenity"), {"--file-selection"});
//
// On Windows the list is a tool-help snapshot, and a path is the full image
// name read with limited query rights. On Linux it is a walk of /proc: the
// name is the file name of /proc/<pid>/exe (comm is cut to 15 bytes); a
// process whose exe is Wine's loader is named by its command line's first
// word instead, and its path stays empty, since the path of the Windows
// program it runs cannot be known from here. A process whose exe cannot be
// read (another user's) is named by comm, with an empty path.
//
// May use: base, platform/fileid, platform/syserr, platform/win32.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace qv::platform {

// One running process.
struct Proc {
  std::string Name;  // the executable's file name
  std::string Path;  // the image's full path; empty when not asked for or not readable
  uint32_t Pid = 0;  // the process id

  friend bool operator==(const Proc&, const Proc&) = default;
};

// Says for a process name whether its image path is wanted.
using WantPath = std::function<bool(std::string_view name)>;

// Every process the system lists now; the path only where `wantPath` says
// so (every path when it is empty). Errors: the listing could not start
// (no list); a failure during the walk (the processes found so far come
// with it through `partial` when that is not null).
base::Result<std::vector<Proc>> ListProcesses(const WantPath& wantPath = {},
                                              std::vector<Proc>* partial = nullptr);

using ProcessLister = std::function<base::Result<std::vector<Proc>>()>;

// Starts `exe` with `args` in the folder `dir` as a process of its own,
// with this process's environment and its standard streams connected to
// nothing, and does not wait for it. On Linux it runs in a new session
// (posix_spawn with POSIX_SPAWN_SETSID). Errors: it could not be started
// ("start %s: <reason>").
base::Error StartDetached(const std::string& exe, const std::vector<std::string>& args,
                          const std::string& dir);

using DetachedStarter = std::function<base::Error(
    const std::string& exe, const std::vector<std::string>& args, const std::string& dir)>;

// Ends the process `pid` by force (SIGKILL; TerminateProcess on Windows).
// A process that is already gone is success.
base::Error KillProcess(uint32_t pid);

// Runs `exe` with `args`, hidden and without a console window, waits for
// it and gives its exit code. Errors: it could not be started or waited for.
base::Result<int> RunHidden(const std::string& exe, const std::vector<std::string>& args);

// What a program that ran to its end gave.
struct Ran {
  int ExitCode = 0;       // 128 + the signal's number when a signal ended it
  std::string Output;     // what it wrote to its standard output
  std::string Errors;     // what it wrote to its standard error
  bool TimedOut = false;  // it ran past its time limit and was killed
};

// Runs `exe` with `args` (a name without "/" is looked up on PATH), its
// standard input connected to nothing, waits for it and gives its exit code
// and everything it wrote. Blocks the calling thread until the program
// ends, or, with a `limit` above zero, at most that long: a program still
// running then is killed (SIGKILL), and what it wrote so far comes back
// with `TimedOut` set and exit code 137. Linux only: elsewhere an error.
// Errors: "run %s: <reason>" when it could not be started; "wait for %s:
// <reason>".
base::Result<Ran> RunForOutput(const std::string& exe, const std::vector<std::string>& args,
                               base::Duration limit = {});

// Finds a program by its name: the path to run, or empty when there is
// none. The program searches its PATH (FindOnPath); a test hands a search
// of a folder of its own (SearchIn), so that what the machine has
// installed never changes what it sees.
using ProgramSearch = std::function<std::string(const std::string& name)>;

// The path of the first executable file named `name` in `folders`, a list
// of folders separated by ':' as PATH is (empty entries are skipped);
// empty when there is none, and for a name that holds a "/". Linux only:
// elsewhere empty.
std::string FindIn(const std::string& folders, const std::string& name);

// FindIn over the PATH this process has when it is called (empty when PATH
// is unset).
std::string FindOnPath(const std::string& name);

// A search of `folders` with FindIn.
ProgramSearch SearchIn(std::string folders);

// Starts `exe` hidden with exactly `commandLine` (the Windows command line,
// program name included, not re-quoted) in the folder `dir`, and does not
// wait. Windows only: elsewhere an error.
base::Error StartHiddenCommandLine(const std::string& exe, const std::string& commandLine,
                                   const std::string& dir);

// The system's own program `name` ("taskkill.exe") by its full path, so
// that a program of the same name in the working folder or on PATH never
// runs in its place: on Windows in the System32 folder under the folder
// that SystemRoot names (the system's Windows folder when it is unset).
// Elsewhere `name` unchanged.
std::string SystemProgram(std::string_view name);

// The running program's process id.
uint32_t SelfPid();

// The machine's host name (on Windows its DNS host name); empty when it
// cannot be read.
std::string HostName();

// The running program's executable with links resolved. Errors: it cannot
// be found.
base::Result<std::string> SelfExecutable();

}  // namespace qv::platform
