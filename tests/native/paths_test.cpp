#include "paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

constexpr std::string_view edge = R"(Microsoft\Edge\Application\msedge.exe)";

TEST(JoinPath, Table) {
	// clang-format off
	const struct {
		std::string_view base, rel, want;
	} cases[] = {
	    {R"(C:\Program Files (x86))", edge, R"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)"},
	    {R"(C:\Program Files (x86)\)", edge, R"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)"},
	    {"C:/Program Files (x86)/", edge, R"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)"},
	    {"", edge, edge},
	    {R"(C:\)", "a", R"(C:\a)"},
	    {"C:", "a", R"(C:\a)"},
	    {R"(D:\x\\y\.\z\..)", "a", R"(D:\x\y\a)"},
	    {R"(C:\..\..)", "a", R"(C:\a)"},
	    {R"(..\up)", "a", R"(..\up\a)"},
	    {R"(\\server\share)", "a", R"(\\server\share\a)"},
	    {R"(\\server\share\..)", "a", R"(\\server\share\a)"},
	    {R"(C:\a)", R"(..\..\b\.\c)", R"(C:\b\c)"},
	};
	// clang-format on
	for (const auto& c : cases) {
		EXPECT_EQ(joinPath(c.base, c.rel), c.want) << "joining " << c.base << " and " << c.rel;
	}
}

TEST(CleanPath, Table) {
	// clang-format off
	const struct {
		std::string_view path, want;
	} cases[] = {
	    {"", "."},
	    {R"(a\..)", "."},
	    {R"(..\..\a)", R"(..\..\a)"},
	    {"a//b/", R"(a\b)"},
	    {R"(\a\..\..\b)", R"(\b)"},
	    {"C:", "C:."},
	    {R"(C:\)", R"(C:\)"},
	    {R"(\\host\share)", R"(\\host\share\)"},
	    {R"(\\host\share\x\..\..)", R"(\\host\share\)"},
	};
	// clang-format on
	for (const auto& c : cases) {
		EXPECT_EQ(cleanPath(c.path), c.want) << "cleaning " << c.path;
	}
}

TEST(DirectoryOf, Table) {
	EXPECT_EQ(directoryOf(R"(C:\Windows\system32\cmd.exe)"), R"(C:\Windows\system32)");
	EXPECT_EQ(directoryOf(R"(C:\cmd.exe)"), R"(C:\)");
	EXPECT_EQ(directoryOf(R"(\\server\share\cmd.exe)"), R"(\\server\share)");
}

TEST(TrimTempDir, Table) {
	// clang-format off
	const struct {
		std::string_view dir, want;
	} cases[] = {
	    {R"(C:\Users\Ann\AppData\Local\Temp\)", R"(C:\Users\Ann\AppData\Local\Temp)"},
	    {R"(C:\Users\Ann\AppData\Local\Temp)", R"(C:\Users\Ann\AppData\Local\Temp)"},
	    {R"(C:\Temp\\)", R"(C:\Temp\)"},  // only one goes
	    {R"(C:\)", R"(C:\)"},             // a drive root stays whole
	    {R"(C:\\)", R"(C:\)"},
	    {R"(\\server\temp\)", R"(\\server\temp)"},
	    {"", ""},
	};
	// clang-format on
	for (const auto& c : cases) {
		EXPECT_EQ(trimTempDir(c.dir), c.want) << "trimming " << c.dir;
	}
}

struct LookPathCase {
	std::string_view name;
	std::set<std::string> files;  // regular files; matched without regard to case, as on NTFS
	std::string_view pathList;
	std::string_view pathExt;
	std::string_view workingDir;
	std::string_view want;  // empty: start nothing
};

constexpr std::string_view desktop = R"(C:\Users\Ann\Desktop)";
constexpr std::string_view systemPath = R"(C:\Windows\system32;C:\Windows)";
constexpr std::string_view pathExt = ".COM;.EXE;.BAT;.CMD;.VBS";

// clang-format off
const LookPathCase lookPathCases[] = {
    {"cmd", {R"(C:\Windows\system32\cmd.exe)"}, systemPath, pathExt, desktop, R"(C:\Windows\system32\cmd.exe)"},
    {"cmd", {R"(C:\a\cmd.exe)", R"(C:\b\cmd.exe)"}, R"(C:\a;C:\b)", pathExt, desktop, R"(C:\a\cmd.exe)"},
    // Every extension in one directory before the next directory.
    {"cmd", {R"(C:\a\cmd.bat)", R"(C:\b\cmd.exe)"}, R"(C:\a;C:\b)", pathExt, desktop, R"(C:\a\cmd.bat)"},
    {"cmd", {R"(C:\a\cmd.bat)", R"(C:\a\cmd.exe)"}, R"(C:\a)", pathExt, desktop, R"(C:\a\cmd.exe)"},
    {"cmd", {R"(C:\a\cmd.exe)"}, R"(;;C:\a;)", pathExt, desktop, R"(C:\a\cmd.exe)"},
    {"cmd", {}, ";", pathExt, desktop, ""},
    {"cmd", {}, "", pathExt, desktop, ""},
    // An empty PATHEXT means .com, .exe, .bat and .cmd; entries may lack the dot.
    {"cmd", {R"(C:\a\cmd.cmd)"}, R"(C:\a)", "", desktop, R"(C:\a\cmd.cmd)"},
    {"cmd", {R"(C:\a\cmd.vbs)"}, R"(C:\a)", "", desktop, ""},
    {"cmd", {R"(C:\a\cmd.exe)"}, R"(C:\a)", "EXE", desktop, R"(C:\a\cmd.exe)"},
    // A PATHEXT that names no extension at all means the defaults, not the bare name.
    {"cmd", {R"(C:\a\cmd)", R"(C:\b\cmd.exe)"}, R"(C:\a;C:\b)", ";", desktop, R"(C:\b\cmd.exe)"},
    {"cmd.exe", {R"(C:\a\cmd.exe)"}, R"(C:\a)", pathExt, desktop, R"(C:\a\cmd.exe)"},
    {"cmd", {R"(C:\Program Files;x\cmd.exe)"}, R"("C:\Program Files;x";C:\Windows)", pathExt, desktop,
     R"(C:\Program Files;x\cmd.exe)"},
    // A program in the working directory would be taken first, so nothing is started.
    {"cmd", {R"(C:\Users\Ann\Desktop\cmd.exe)", R"(C:\Windows\system32\cmd.exe)"}, systemPath, pathExt, desktop, ""},
    {"cmd", {R"(C:\Users\Ann\Desktop\cmd.bat)"}, systemPath, pathExt, desktop, ""},
    // ... unless PATH leads to that same file.
    {"cmd", {R"(C:\Windows\system32\cmd.exe)"}, systemPath, pathExt, R"(C:\WINDOWS\System32)",
     R"(C:\Windows\system32\cmd.exe)"},
    // A relative PATH entry is the working directory by another name.
    {"cmd", {R"(bin\cmd.exe)", R"(C:\Windows\system32\cmd.exe)"}, R"(bin;C:\Windows\system32)", pathExt, desktop, ""},
    // So is a drive-relative one: C:bin lies below drive C's current folder.
    {"cmd", {R"(C:bin\cmd.exe)", R"(C:\Windows\system32\cmd.exe)"}, R"(C:bin;C:\Windows\system32)", pathExt, desktop, ""},
    {"cmd", {}, systemPath, pathExt, desktop, ""},
};
// clang-format on

std::string lower(std::string s) {
	std::transform(s.begin(), s.end(), s.begin(),
	               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
	return s;
}

TEST(LookPath, Table) {
	for (const LookPathCase& c : lookPathCases) {
		const auto isFile = [&](const std::string& path) {
			return std::any_of(c.files.begin(), c.files.end(),
			                   [&](const std::string& file) { return lower(file) == lower(path); });
		};
		EXPECT_EQ(lookPath(c.name, c.pathList, c.pathExt, c.workingDir, isFile), c.want)
		    << "PATH=" << c.pathList << " PATHEXT=" << c.pathExt << " in " << c.workingDir;
	}
}

}  // namespace
