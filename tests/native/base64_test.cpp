#include "base64.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64Encode, Table) {
	// clang-format off
	const struct {
		std::string_view input;
		std::string_view want;
	} cases[] = {
	    // The test vectors of RFC 4648, section 10.
	    {"", ""},
	    {"f", "Zg=="},
	    {"fo", "Zm8="},
	    {"foo", "Zm9v"},
	    {"foob", "Zm9vYg=="},
	    {"fooba", "Zm9vYmE="},
	    {"foobar", "Zm9vYmFy"},
	    // High bits, a zero byte, and the two last letters of the alphabet.
	    {std::string_view("\xff\xfe\x00", 3), "//4A"},
	    {"\xfb\xff", "+/8="},
	};
	// clang-format on
	for (const auto& c : cases) {
		EXPECT_EQ(base64Encode(c.input), c.want) << "input of " << c.input.size() << " bytes";
	}
}

}  // namespace
