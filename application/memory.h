// The C library's memory and string functions that the compiler and libstdc++ call. The
// executable links no C runtime, so lean_runtime.cpp gives these their C names there; here they
// are named apart, so that the native tests can compare them with the host's own.
#pragma once

#include <cstddef>

namespace lean {

void* copyMemory(void* to, const void* from, std::size_t count);              // memcpy
void* moveMemory(void* to, const void* from, std::size_t count);              // memmove: may overlap
void* fillMemory(void* to, int byte, std::size_t count);                      // memset
int compareMemory(const void* first, const void* second, std::size_t count);  // memcmp
const void* findByte(const void* bytes, int byte, std::size_t count);         // memchr
std::size_t textLength(const char* text);                                     // strlen

}  // namespace lean
