// The registry of the one open temporary output, and the signals that must not leave it behind.
//
// An output is written to a temporary beside it and renamed over it once complete (see
// common/output/output_file.h).  The temporary is registered here while it exists, so that a
// run ended by a failure or by a signal can remove it:
//   create_temporary("d/out.dat", t)   -> t = "d/.out.dat.k3Xq9Z", created and registered
//   rename_temporary(t, "d/out.dat")   -> "d/out.dat" replaced, nothing registered
//   remove_open_temporary()            -> the registered temporary unlinked, nothing registered
//
// Signals: SIGPIPE and SIGXFSZ are ignored for the whole run (ignore_write_signals), so a closed
// pipe or a file-size limit reaches the checked writes as EPIPE or EFBIG.  The end signals are
// every other signal whose default action ends the process, SIGKILL aside: SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, the
// real-time signals, and the faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS).
// While a temporary is registered, an end signal removes it and then ends the process by the same
// signal with its default action, so the caller still sees the interruption (status 130, 143,
// 129 in a shell).  A signal the run was started with ignored stays ignored, and one with a
// handler of its own (a sanitizer's) keeps it.  The end signals are held back while the registry
// and the file system disagree (between a create and its entry in the registry), and from the
// rename on: once the output is in place the run has succeeded, and an end signal that comes
// after waits for the exit, which drops it (status 0).  Completing the output is therefore the
// last thing a run does.  One temporary is registered at a time; the end signals reach the thread
// that writes the output (no other thread runs by then).
#pragma once

#include <string>

namespace bead {

// SIGPIPE and SIGXFSZ ignored from here to the end of the run.  Idempotent; the tool frame calls
// it before anything is written.
void ignore_write_signals();

// Creates the temporary of target exclusively, with 0666 less the umask, in the target's folder
// as "." + the target's name + "." + six random characters ("Falloff.dat" ->
// ".Falloff.dat.k3Xq9Z", the name shortened when the whole would exceed a file name's length),
// registers it and catches the end signals (the first time).  Returns its descriptor with its
// path in temporary, or -1 with errno set.
int create_temporary(const std::string& target, std::string& temporary);

// Renames the registered temporary over target: a reader of target sees the earlier file or the
// new one, never a part.  Returns 0 with nothing registered and the end signals held on the
// calling thread to the end of the process, or the errno of the failed rename with the temporary
// still registered and the signal mask as it was.
int rename_temporary(const std::string& temporary, const std::string& target);

// Removes the registered temporary, if any.  Async-signal-safe; the fatal stop calls it.
void remove_open_temporary();

}  // namespace bead
