// The buffer protocol of many Win32 functions, kept apart from Win32 so that it can be tested.
#pragma once

#include <cstddef>
#include <string>

// Calls get(size, buffer) with a buffer of firstSize characters, and again with a buffer of the
// size asked for, for as long as the answer does not fit. get returns the length it wrote, the
// size it needs (terminating null included) when the buffer is too small, or 0 on failure,
// which gives empty text. GetEnvironmentVariableW, GetCurrentDirectoryW and GetTempPathW all
// answer this way.
template <typename Char, typename Get>
std::basic_string<Char> readIntoGrowingBuffer(std::size_t firstSize, Get get) {
	std::basic_string<Char> buffer(firstSize, Char());
	for (;;) {
		const std::size_t length = get(buffer.size(), buffer.data());
		if (length == 0) {
			return {};
		}
		if (length <= buffer.size()) {
			buffer.resize(length);
			return buffer;
		}
		buffer.resize(length);
	}
}
