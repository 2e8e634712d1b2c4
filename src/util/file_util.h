// Whole-file reading and writing.
#pragma once

#include <cstddef>

namespace vantrel {
namespace nmos {

// The whole regular file followed by a NUL, or null (not readable, not a
// regular file, out of memory). The caller frees it.
char* read_file_to_memory(const char* path);
// Variant that also reports the byte count (without the NUL).
char* read_file_to_memory(const char* path, size_t* size);

// Replace the file with `count` bytes. False when it cannot be opened or the
// bytes did not all reach it.
bool write_text_file(const char* path, const char* text, size_t count);
bool write_binary_file(const char* path, const void* bytes, size_t count);

bool file_exists(const char* path);

}  // namespace nmos
}  // namespace vantrel
