// The start-up trace: while switched on, one log line per phase of a start (and of every view's
// way to its first page) with its time since the process started, so that a slow start shows
// where its time went. Switched off, a mark costs one atomic load.
//
// A phase names a step and the view it is about, never an address with its query or anything a
// page sent: the lines go to the program's log like any other.
#pragma once

#include <string_view>

namespace quillmont::platform {

// Any thread. The program's `--trace-start` switch turns it on before anything starts.
void enable_start_trace();
bool start_trace_enabled();

// Logs "start +<ms> ms <phase>" while the trace is on. Any thread.
void trace_start_phase(std::string_view phase);

// Milliseconds since the trace's zero: the process's start, or the last restart.
double start_trace_ms();

// Moves the zero to now: for a process that starts the program more than once (the benchmarks).
void restart_start_trace();

}  // namespace quillmont::platform
