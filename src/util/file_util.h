// Whole-file reading and writing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vantrel {
namespace nmos {

// The whole regular file followed by a NUL, or null (not readable, not a
// regular file, out of memory). The caller frees it.
char* read_file_to_memory(const char* path);
// Variant that also reports the byte count (without the NUL).
char* read_file_to_memory(const char* path, size_t* size);
// The same, except that a symbolic link at `path` itself is never followed: it
// reads as a file that cannot be read. For files in directories that others
// may write to.
char* read_file_to_memory_no_follow(const char* path);

// Replace the file with `count` bytes. False when it cannot be opened or the
// bytes did not all reach it.
bool write_text_file(const char* path, const char* text, size_t count);
bool write_binary_file(const char* path, const void* bytes, size_t count);

// Replaces the file at `path` with `count` bytes, never by writing into it:
// the bytes go to a file newly made beside it under a random name (`path` +
// ".tmp-" + 16 hex digits; never a link or a file that was there before), are
// synced and closed, and that file is renamed over `path`. A reader, or a
// crash, sees the old file or the whole new one, and a link standing at
// `path` is replaced, not followed. A replaced regular file's permissions are
// kept. False on any failure (an empty path, a missing directory, a failed
// write, fsync, close or rename): the temporary file is then removed, the old
// file is left as it was and errno tells what failed (EINVAL for an empty
// path).
bool replace_file(const char* path, const void* bytes, size_t count);

// Removes what replace_file of any of `paths` left behind in a process that
// died while writing: in each file's directory, the entries named as its
// temporary files are (the file's name + ".tmp-" + 16 lower-case hex digits)
// that are regular files owned by this process's user. Anything else of that
// name (a link, a directory, another user's file) stays, and no link is
// followed. The paths removed, in no particular order.
std::vector<std::string> remove_stale_temporaries(const std::vector<std::string>& paths);

bool file_exists(const char* path);

}  // namespace nmos
}  // namespace vantrel
