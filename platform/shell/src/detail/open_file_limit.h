#pragma once

namespace shell::detail {

// Lifts the soft limit of open files to the hard one: the web view, the capture, the encoder, the
// store and the asset server's clients all draw on one table, and the usual soft limit of 1024 is
// a default of old programs, not a budget. Children started later inherit the raised limit.
void raise_open_file_limit();

}  // namespace shell::detail
