#include "pending_renames.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

// A REG_MULTI_SZ as stored: each string with its terminator, and one more at the end.
std::wstring multiString(std::initializer_list<std::wstring> strings) {
	std::wstring value;
	for (const std::wstring& s : strings) {
		value += s;
		value += L'\0';
	}
	return value + L'\0';
}

// The value readable in a failure: each terminator as "|".
std::string shown(std::wstring value) {
	std::string text;
	for (const wchar_t c : value) {
		text += c == L'\0' ? '|' : c < 128 ? static_cast<char>(c) : '?';
	}
	return text;
}

const std::wstring folder = LR"(C:\users\Zoë\Temp\velmora-check-installers-42)";
const std::wstring other = LR"(\??\C:\other\keep.exe)";

TEST(PendingRenamesWithout, Table) {
	// clang-format off
	const struct {
		const char* name;
		std::wstring value, want;
	} cases[] = {
	    {"a deletion in the folder, in the older form",
	     multiString({LR"(\??\C:\users\Zoë\Temp\velmora-check-installers-42\Un_A.exe)", L"", other, L""}),
	     multiString({other, L""})},
	    {"a deletion in the folder, in the *N form",
	     multiString({other, L"", LR"(*1\??\C:\users\Zoë\Temp\velmora-check-installers-42\sub\a.exe)", L""}),
	     multiString({other, L""})},
	    {"a rename in the folder goes with where it goes",
	     multiString({LR"(\??\C:\users\Zoë\Temp\velmora-check-installers-42\a.tmp)",
	                  LR"(\??\C:\users\Zoë\Temp\velmora-check-installers-42\a.exe)", other, L""}),
	     multiString({other, L""})},
	    {"each deletion's empty string stays with its own file",
	     multiString({LR"(\??\C:\other\a.exe)", L"", LR"(\??\C:\users\Zoë\Temp\velmora-check-installers-42\b.exe)", L"",
	                  LR"(\??\C:\other\c.exe)", L""}),
	     multiString({LR"(\??\C:\other\a.exe)", L"", LR"(\??\C:\other\c.exe)", L""})},
	    {"a folder whose name only begins alike is another's",
	     multiString({LR"(*1\??\C:\users\Zoë\Temp\velmora-check-installers-420\b.exe)", LR"(!\??\C:\other\b.exe)"}),
	     multiString({LR"(*1\??\C:\users\Zoë\Temp\velmora-check-installers-420\b.exe)", LR"(!\??\C:\other\b.exe)"})},
	    {"the folder itself is not in it",
	     multiString({LR"(\??\C:\users\Zoë\Temp\velmora-check-installers-42)", L""}),
	     multiString({LR"(\??\C:\users\Zoë\Temp\velmora-check-installers-42)", L""})},
	    {"a file's case does not matter",
	     multiString({LR"(\??\c:\USERS\Zoë\temp\VELMORA-check-installers-42\a.exe)", L""}),
	     multiString({})},
	    {"a file named where it goes, not where it is, stays",
	     multiString({other, LR"(\??\C:\users\Zoë\Temp\velmora-check-installers-42\a.exe)"}),
	     multiString({other, LR"(\??\C:\users\Zoë\Temp\velmora-check-installers-42\a.exe)"})},
	    {"a flag with no path stays", multiString({L"*1", L""}), multiString({L"*1", L""})},
	    {"nothing but the run's: the closing terminator alone",
	     multiString({LR"(\??\C:\users\Zoë\Temp\velmora-check-installers-42\a.exe)", L""}),
	     multiString({})},
	    {"an empty value", L"", L""},
	    {"a value without its closing terminator keeps its last character",
	     std::wstring(other) + L'\0' + LR"(\??\C:\other\x.exe)",
	     std::wstring(other) + L'\0' + LR"(\??\C:\other\x.exe)"},
	};
	// clang-format on
	for (const auto& c : cases) {
		EXPECT_EQ(shown(pendingRenamesWithout(c.value, folder)), shown(c.want)) << c.name;
	}
}

}  // namespace
