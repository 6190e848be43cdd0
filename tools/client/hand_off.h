// VantoralClient's conversation with Vantoral Pro over the local channel: its result socket,
// finding and starting the application, the request, the reply and the wait for the result.
#pragma once

#include <cstdio>

#include "client/client_options.h"

namespace vt::client {

// Runs the hand-off and returns the exit status: the result's value (0 saved, 1 not saved)
// after a wait, else -1. Trace and failure lines go to `out`.
int hand_off(const ClientOptions& options, std::FILE* out);

// Whether `path` is an executable regular file (links followed).
bool is_program_file(const char* path);

// The first `name` on PATH that is an executable regular file; empty when none.
std::string find_on_path(const char* name);

}  // namespace vt::client
