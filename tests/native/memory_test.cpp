// The executable's own memory functions against the host's C library, on the cases where such
// functions go wrong: zero lengths, overlapping moves in both directions, bytes above 127.
#include "memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Memory, CopyFillFindCompareAndLength) {
	// clang-format off
	const struct {
		const char* name;
		std::string bytes;
	} cases[] = {
		{"empty", ""},
		{"one byte", "a"},
		{"with a null and high bytes", std::string("ab\0\x80\xff", 5)},
		{"longer than any word", std::string(100, 'q') + "\xfe"},
	};
	// clang-format on
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		const std::size_t n = c.bytes.size();
		std::string ours(n + 2, '#'), theirs(n + 2, '#');
		EXPECT_EQ(lean::copyMemory(ours.data(), c.bytes.data(), n), ours.data());
		std::memcpy(theirs.data(), c.bytes.data(), n);
		EXPECT_EQ(ours, theirs) << "copy";

		EXPECT_EQ(lean::fillMemory(ours.data(), 0x1ff, n), ours.data());  // only the low byte counts
		std::memset(theirs.data(), 0x1ff, n);
		EXPECT_EQ(ours, theirs) << "fill";

		for (const int byte : {int{'a'}, 0, 0x80, 0xff, 0x180, int{'z'}}) {
			EXPECT_EQ(lean::findByte(c.bytes.data(), byte, n), std::memchr(c.bytes.data(), byte, n)) << byte;
		}

		const std::string text = c.bytes.substr(0, c.bytes.find('\0'));
		EXPECT_EQ(lean::textLength(text.c_str()), std::strlen(text.c_str()));
	}
}

TEST(Memory, Compare) {
	// clang-format off
	const struct {
		std::string a, b;
		std::size_t count;
	} cases[] = {
		{"", "", 0},
		{"a", "b", 0},          // nothing compared
		{"abc", "abc", 3},
		{"abc", "abd", 3},
		{"abd", "abc", 3},
		{"abd", "abc", 2},      // the difference lies beyond count
		{"\x7f", "\x80", 1},    // bytes compare unsigned
		{"\xff", "\x01", 1},
		{std::string("a\0b", 3), std::string("a\0c", 3), 3},  // not stopped by a null
	};
	// clang-format on
	for (const auto& c : cases) {
		const int want = std::memcmp(c.a.data(), c.b.data(), c.count);
		const int got = lean::compareMemory(c.a.data(), c.b.data(), c.count);
		EXPECT_EQ((got > 0) - (got < 0), (want > 0) - (want < 0))
		    << '"' << c.a << "\" \"" << c.b << "\" " << c.count;
	}
}

TEST(Memory, MoveOverlapping) {
	// clang-format off
	const struct {
		const char* name;
		std::size_t to, from, count;
	} cases[] = {
		{"nothing", 3, 1, 0},
		{"to itself", 2, 2, 5},
		{"apart", 0, 10, 5},
		{"forwards over its source", 4, 1, 8},
		{"backwards over its source", 1, 4, 8},
		{"by one byte up", 1, 0, 15},
		{"by one byte down", 0, 1, 15},
	};
	// clang-format on
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		std::string ours = "0123456789abcdef", theirs = ours;
		EXPECT_EQ(lean::moveMemory(ours.data() + c.to, ours.data() + c.from, c.count), ours.data() + c.to);
		std::memmove(theirs.data() + c.to, theirs.data() + c.from, c.count);
		EXPECT_EQ(ours, theirs);
	}
}

}  // namespace
