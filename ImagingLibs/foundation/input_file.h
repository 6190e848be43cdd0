// Opening an input file and sizing what it may make us allocate. Every reader of the suite
// opens its input here, so that a FIFO, a device or a socket named as an image is refused at
// once instead of blocking the program forever or being read without end; and every reader
// that allocates an image from the sizes a header claims asks fits_in_memory first.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/file_handle.h"

namespace vt {

// Opens `path` for reading when it is a regular file (links followed): the open does not block
// (O_NONBLOCK, so that a FIFO without a writer cannot hang it), fstat checks the kind, and the
// descriptor is then made blocking again. Returns the descriptor (close-on-exec), or -1 with
// errno set: the open's own error, EISDIR for a folder, EINVAL for any other kind of file (a
// socket too, which cannot be opened at all).
int open_regular_file(const char* path);

// What a file of this st_mode that is not a regular file is ("a folder", "a named pipe", "a
// device", "a socket", "a special file"), for a refusal's line.
const char* non_regular_kind(unsigned mode);

// Why `path` is not a file to read or replace, in the words every program uses: "<path> is a
// socket, not a regular file" (a named pipe, a device, a folder, ...) or, for a link, "<path>
// leads to <target>, which is a socket, not a regular file"; "" for a regular file (links
// followed) or a path that is not there. Looked at with stat and lstat, nothing opened.
std::string non_regular_file_text(const std::string& path);

// The same as a C file in mode "rb"; a null handle on failure, with errno as above.
UniqueFile fopen_regular(const char* path);

// The memory this process can hold: the machine's physical memory (sysconf(_SC_PHYS_PAGES)
// × page size), or the address-space limit (RLIMIT_AS) when that is lower.
std::int64_t usable_memory_bytes();

// Whether a block of `bytes` (computed by the caller in 64 bits) can be held at all. An image
// that cannot is refused before anything is allocated for it.
bool fits_in_memory(std::int64_t bytes);

// A byte count for a message: "4.1 GB", "730 MB", "12 KB", "512 bytes".
std::string byte_size_text(std::int64_t bytes);

// The message of an image that cannot be held: "image of W x H pixels needs SIZE, more than
// the memory of this computer (SIZE)".
std::string too_large_text(std::int64_t width, std::int64_t height, std::int64_t bytes);

}  // namespace vt
