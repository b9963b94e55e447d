// Starting an outside program named by a format: the command line is cut
// into an argument vector (no shell), the program is started with
// posix_spawn without any descriptor of the host process, and reaped.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolma {

// Cuts a command line into arguments:
// - blanks and tabs outside quotes separate arguments (runs of them count as
//   one separator);
// - a double quote starts or ends a quoted part and is not itself kept; inside
//   a quoted part blanks are ordinary characters, and two double quotes in a
//   row give one double quote;
// - every other character, the backslash and the shell's special characters
//   (; | & $ ` < > * ( ) and the apostrophe) included, is an ordinary
//   character of its argument;
// - "" alone makes an empty argument; a quote left open runs to the end.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// Starts the program named by the first argument of the command line (looked
// up in PATH when it has no "/") with the arguments that follow, in the
// process's environment and current folder. Standard input, output and error
// are /dev/null and no other descriptor of this process is passed on. With
// wait, returns when the program has ended; otherwise the program runs on and
// is reaped by a detached thread when it ends. Answers the process id, or -1
// when nothing was started (empty command line, program not found, spawn
// failure).
int64_t RunExternalProgram(std::string_view commandLine, bool wait = false);

}  // namespace tolma
