// Byte by byte: the launcher moves a few kilobytes in all, so plain loops do. GCC would turn
// such loops back into calls to memcpy, memset or strlen, which in the executable are these
// very functions, and a function that calls itself for ever: CMakeLists.txt builds this file
// with -fno-tree-loop-distribute-patterns, and outside link-time optimisation, which would
// drop that option.
#include "memory.h"

#include <cstdint>

namespace lean {

void* copyMemory(void* to, const void* from, std::size_t count) {
	auto* out = static_cast<unsigned char*>(to);
	const auto* in = static_cast<const unsigned char*>(from);
	for (std::size_t i = 0; i < count; ++i) {
		out[i] = in[i];
	}
	return to;
}

void* moveMemory(void* to, const void* from, std::size_t count) {
	auto* out = static_cast<unsigned char*>(to);
	const auto* in = static_cast<const unsigned char*>(from);
	// Forwards when the copy starts below its source, backwards otherwise, so that an
	// overlapping source is read before it is overwritten.
	if (reinterpret_cast<std::uintptr_t>(out) < reinterpret_cast<std::uintptr_t>(in)) {
		for (std::size_t i = 0; i < count; ++i) {
			out[i] = in[i];
		}
	} else {
		for (std::size_t i = count; i > 0; --i) {
			out[i - 1] = in[i - 1];
		}
	}
	return to;
}

void* fillMemory(void* to, int byte, std::size_t count) {
	auto* out = static_cast<unsigned char*>(to);
	for (std::size_t i = 0; i < count; ++i) {
		out[i] = static_cast<unsigned char>(byte);
	}
	return to;
}

int compareMemory(const void* first, const void* second, std::size_t count) {
	const auto* a = static_cast<const unsigned char*>(first);
	const auto* b = static_cast<const unsigned char*>(second);
	for (std::size_t i = 0; i < count; ++i) {
		if (a[i] != b[i]) {
			return a[i] < b[i] ? -1 : 1;
		}
	}
	return 0;
}

const void* findByte(const void* bytes, int byte, std::size_t count) {
	const auto* in = static_cast<const unsigned char*>(bytes);
	for (std::size_t i = 0; i < count; ++i) {
		if (in[i] == static_cast<unsigned char>(byte)) {
			return in + i;
		}
	}
	return nullptr;
}

std::size_t textLength(const char* text) {
	std::size_t length = 0;
	while (text[length] != '\0') {
		++length;
	}
	return length;
}

}  // namespace lean
