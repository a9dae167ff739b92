#pragma once
// The crash reporting client each program starts first. On a fatal signal (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT) it writes a report (signal, backtrace, program, version, pid, time)
// to "$HOME/Library/Logs/DiagnosticReports/<program>-<yyyy-MM-dd-HHmmss>.crash" and then lets
// the signal take its course: the handler that was there before (the default, or a sanitizer's)
// handles it, so the process dies as it would have.

#include <string>

namespace crashreporter {

// Creates the report folder and installs the handlers; a second call only renames the program
// and version. The handlers run on an alternate signal stack on the calling thread, so a stack
// overflow there is reported too.
void start(const std::string& programName, const std::string& version);

// The folder reports go to ("" before start()).
std::string reportsFolder();

}  // namespace crashreporter
