#include "growing_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

// Answers like GetTempPathW: the text each call finds (it may change between calls), or
// nothing for a failure.
struct FakeWin32Call {
	std::vector<std::optional<std::string>> answers;
	std::vector<std::size_t> sizesOffered;

	std::size_t operator()(std::size_t size, char* buffer) {
		sizesOffered.push_back(size);
		const auto& answer = answers[std::min(sizesOffered.size(), answers.size()) - 1];
		if (!answer) {
			return 0;
		}
		if (answer->size() + 1 > size) {
			return answer->size() + 1;
		}
		std::copy(answer->begin(), answer->end(), buffer);
		buffer[answer->size()] = '\0';
		return answer->size();
	}
};

TEST(ReadIntoGrowingBuffer, Table) {
	const std::string fits(259, 'a');     // with its null, exactly the first buffer
	const std::string tooLong(260, 'b');  // one more
	// clang-format off
	const struct {
		const char* name;
		std::vector<std::optional<std::string>> answers;
		std::string want;
		std::vector<std::size_t> wantSizes;
	} cases[] = {
	    {"fits at once", {R"(C:\Temp\)"}, R"(C:\Temp\)", {260}},
	    {"fills the first buffer", {fits}, fits, {260}},
	    {"one too long: asks again", {tooLong}, tooLong, {260, 261}},
	    {"grew between the calls", {tooLong, std::string(300, 'c')}, std::string(300, 'c'), {260, 261, 301}},
	    {"failure", {std::nullopt}, "", {260}},
	    {"failure on the second call", {tooLong, std::nullopt}, "", {260, 261}},
	};
	// clang-format on
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		FakeWin32Call call{c.answers, {}};
		EXPECT_EQ(readIntoGrowingBuffer<char>(260, std::ref(call)), c.want);
		EXPECT_EQ(call.sizesOffered, c.wantSizes);
	}
}

}  // namespace
