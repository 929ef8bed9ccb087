// The Win32 layer's choice of temporary-path function. Wine exports no GetTempPath2W, so a
// stand-in for GetProcAddress offers one, as Windows 10 build 20348 and later do.
#include "platform_win32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// What the offered GetTempPath2W answers, as UTF-16, and the names the lookup was asked for.
std::wstring tempPath2Answer;
std::vector<std::string> namesLookedUp;

DWORD WINAPI fakeGetTempPath2W(DWORD size, LPWSTR buffer) {
	if (tempPath2Answer.size() + 1 > size) {
		return static_cast<DWORD>(tempPath2Answer.size() + 1);
	}
	std::memcpy(buffer, tempPath2Answer.c_str(), (tempPath2Answer.size() + 1) * sizeof(wchar_t));
	return static_cast<DWORD>(tempPath2Answer.size());
}

FARPROC WINAPI getProcAddressOfNewerKernel32(HMODULE, LPCSTR name) {
	namesLookedUp.emplace_back(name);
	return std::strcmp(name, "GetTempPath2W") == 0
	           ? reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&fakeGetTempPath2W))
	           : nullptr;
}

FARPROC WINAPI getProcAddressOfOlderKernel32(HMODULE, LPCSTR name) {
	namesLookedUp.emplace_back(name);
	return nullptr;
}

TEST(GetTempPath, CallsGetTempPath2WWhereKernel32ExportsIt) {
	// clang-format off
	const struct {
		const char* name;
		std::wstring answer;  // UTF-16, as the system gives it
		std::string want;     // UTF-8, as the launcher uses it
	} cases[] = {
	    {"Persian user name", L"C:\\Users\\\u0633\u0627\u0631\u0627\\AppData\\Local\\Temp\\",
	     "C:\\Users\\\u0633\u0627\u0631\u0627\\AppData\\Local\\Temp\\"},
	    // Longer than the first buffer of 260: the answer comes from the second call.
	    {"long path", L"C:\\" + std::wstring(300, L'x') + L"\\", "C:\\" + std::string(300, 'x') + "\\"},
	};
	// clang-format on
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		tempPath2Answer = c.answer;
		namesLookedUp.clear();

		EXPECT_EQ(platform::getTempPath(&getProcAddressOfNewerKernel32), c.want);
		EXPECT_EQ(namesLookedUp, std::vector<std::string>{"GetTempPath2W"});
	}
}

TEST(GetTempPath, FallsBackToGetTempPathWElsewhere) {
	wchar_t buffer[MAX_PATH + 1];
	const std::wstring system(buffer, GetTempPathW(MAX_PATH + 1, buffer));
	ASSERT_FALSE(system.empty());
	tempPath2Answer = L"C:\\never\\";

	const std::string found = platform::getTempPath(&getProcAddressOfOlderKernel32);

	EXPECT_EQ(std::wstring(found.begin(), found.end()), system);  // Wine's is plain ASCII
	EXPECT_EQ(platform::getTempPath(), found);
}

}  // namespace
