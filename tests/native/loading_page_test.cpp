#include "loading_page.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr std::string_view urlPrefix = "data:text/html;base64,";

// A plain decoder, written apart from the encoder, to check the round trip.
std::string base64Decode(std::string_view text) {
	const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::string out;
	unsigned bits = 0;
	int count = 0;
	for (const char c : text) {
		if (c == '=') {
			break;
		}
		const std::size_t value = alphabet.find(c);
		if (value == std::string_view::npos) {
			ADD_FAILURE() << "not base64: " << c;
			return {};
		}
		bits = bits << 6 | static_cast<unsigned>(value);
		count += 6;
		if (count >= 8) {
			count -= 8;
			out += static_cast<char>(bits >> count & 0xff);
		}
	}
	return out;
}

TEST(LoadingPageUrl, CarriesThePageByteForByte) {
	const std::string url = makeLoadingPageUrl();
	ASSERT_EQ(url.substr(0, urlPrefix.size()), urlPrefix);
	const std::string_view encoded = std::string_view(url).substr(urlPrefix.size());
	EXPECT_EQ(encoded.size() % 4, 0u);
	EXPECT_EQ(base64Decode(encoded), loadingPage);
}

TEST(LoadingPageUrl, TravelsAsOneUnquotedArgument) {
	EXPECT_EQ(makeLoadingPageUrl().find_first_of(" \t\"&|<>^()%"), std::string::npos);
}

TEST(LoadingPage, IsStoredWithLfTabsAndNoFinalLineEnd) {
	EXPECT_EQ(loadingPage.substr(0, 16), "<!DOCTYPE html>\n");
	EXPECT_EQ(loadingPage.substr(loadingPage.size() - 7), "</html>");
	EXPECT_EQ(loadingPage.find('\r'), std::string_view::npos);
	EXPECT_EQ(loadingPage.find("\n "), std::string_view::npos) << "indented with spaces";
	EXPECT_NE(loadingPage.find("\n\t\t\t"), std::string_view::npos);
}

TEST(LoadingPage, RedirectsToStartUrlAfterTwoSeconds) {
	const std::string redirect = "window.location.href = \"" + std::string(startUrl) + "\";";
	EXPECT_NE(loadingPage.find(redirect), std::string_view::npos);
	EXPECT_NE(loadingPage.find("}, 2000);"), std::string_view::npos);
	// No other address: the page fetches nothing before its redirect.
	EXPECT_EQ(loadingPage.find("://"), loadingPage.rfind("://"));
}

TEST(LoadingPage, ScriptCommentIsPersian) {
	const std::size_t start = loadingPage.find("<script>\n\t\t// ");
	ASSERT_NE(start, std::string_view::npos);
	const std::size_t textStart = start + std::string_view("<script>\n\t\t// ").size();
	const std::string_view comment =
	    loadingPage.substr(textStart, loadingPage.find('\n', textStart) - textStart);
	// Arabic-script letters and Persian digits are U+0600 to U+06FF: lead bytes D8 to DB.
	const auto isArabicScriptOrSpace = [](char c) {
		const auto b = static_cast<unsigned char>(c);
		return b == ' ' || (b >= 0xD8 && b <= 0xDB) || (b >= 0x80 && b <= 0xBF);
	};
	EXPECT_GT(comment.size(), 10u);
	EXPECT_TRUE(std::all_of(comment.begin(), comment.end(), isArabicScriptOrSpace)) << comment;
}

TEST(StartUrl, IsHttpsOnTheServiceHostWithTheMobileQuery) {
	constexpr std::string_view scheme = "https://";
	constexpr std::string_view tail = "/?mobile=true";
	ASSERT_EQ(startUrl.substr(0, scheme.size()), scheme);
	ASSERT_EQ(startUrl.substr(startUrl.size() - tail.size()), tail);
	const std::string_view host =
	    startUrl.substr(scheme.size(), startUrl.size() - scheme.size() - tail.size());
	EXPECT_FALSE(host.empty());
	EXPECT_EQ(host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-"),
	          std::string_view::npos);
}

}  // namespace
