#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "fake_platform.h"
#include "loading_page.h"

int velmoraMain();  // the launcher's entry routine, renamed by the build for these tests

namespace {

using platform::FileKind;

constexpr char programFiles[] = R"(C:\Program Files (x86))";
constexpr char edgePath[] = R"(C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe)";
constexpr char chromePath[] = R"(C:\Program Files (x86)\Google\Chrome\Application\chrome.exe)";
constexpr char cmdPath[] = R"(C:\Windows\system32\cmd.exe)";

// A Windows 10 machine with neither browser, as the user Ann sees it from her desktop.
fake::Machine& freshMachine() {
	fake::Machine& m = fake::machine();
	m = fake::Machine{};
	m.environment = {
	    {"ProgramFiles(x86)", programFiles},
	    {"PATH", R"(C:\Windows\system32;C:\Windows;C:\Windows\System32\Wbem)"},
	    {"PATHEXT", ".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC"},
	};
	m.files = {{cmdPath, FileKind::file}};
	m.currentDirectory = R"(C:\Users\Ann\Desktop)";
	m.tempPath = R"(C:\Users\Ann\AppData\Local\Temp\)";
	return m;
}

std::string appWindowLine(
    const std::string& browser,
    const std::string& profileArg = R"(--user-data-dir=C:\Users\Ann\AppData\Local\Temp\velmora-profile)") {
	return "cmd /d /e:on /v:off /c start " + browser + " --app=" + makeLoadingPageUrl() +
	       " --window-size=970,680 --disable-features=msUndersideButton " + profileArg;
}

const std::string defaultBrowserLine = "cmd /d /e:on /v:off /c start " + std::string(startUrl);

// The browser probes among the file queries; the rest belong to the search for cmd.
std::vector<std::string> probes(const fake::Machine& m) {
	std::vector<std::string> found;
	for (const std::string& query : m.fileQueries) {
		if (query.find(R"(\Application\)") != std::string::npos) {
			found.push_back(query);
		}
	}
	return found;
}

TEST(Main, ChoosesEdgeThenChromeThenTheDefaultBrowser) {
	// clang-format off
	const struct {
		const char* name;
		std::map<std::string, FileKind> browsers;
		const char* programFilesValue;  // null: unset
		std::vector<std::string> wantProbes;
		std::string wantLine;
	} cases[] = {
	    {"both installed", {{edgePath, FileKind::file}, {chromePath, FileKind::file}}, programFiles,
	     {edgePath}, appWindowLine("msedge")},
	    {"only Chrome", {{chromePath, FileKind::file}}, programFiles, {edgePath, chromePath}, appWindowLine("chrome")},
	    {"neither", {}, programFiles, {edgePath, chromePath}, defaultBrowserLine},
	    {"a folder named msedge.exe", {{edgePath, FileKind::directory}}, programFiles, {edgePath}, appWindowLine("msedge")},
	    {"value with a trailing backslash", {{edgePath, FileKind::file}}, R"(C:\Program Files (x86)\)", {edgePath},
	     appWindowLine("msedge")},
	    {"variable unset, as on 32-bit Windows", {{edgePath, FileKind::file}}, nullptr,
	     {R"(Microsoft\Edge\Application\msedge.exe)", R"(Google\Chrome\Application\chrome.exe)"}, defaultBrowserLine},
	    {"variable empty", {}, "", {R"(Microsoft\Edge\Application\msedge.exe)", R"(Google\Chrome\Application\chrome.exe)"},
	     defaultBrowserLine},
	};
	// clang-format on
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		fake::Machine& m = freshMachine();
		m.files.insert(c.browsers.begin(), c.browsers.end());
		if (c.programFilesValue == nullptr) {
			m.environment.erase("ProgramFiles(x86)");
		} else {
			m.environment["ProgramFiles(x86)"] = c.programFilesValue;
		}

		EXPECT_EQ(velmoraMain(), 0);

		EXPECT_EQ(probes(m), c.wantProbes);
		ASSERT_EQ(m.processes.size(), 1u);
		EXPECT_EQ(m.processes[0].program, cmdPath);
		EXPECT_EQ(m.processes[0].commandLine, c.wantLine);
		EXPECT_EQ(m.processes[0].workingDirectory, R"(C:\Windows\system32)");
	}
}

std::vector<std::string> splitAtSpaces(const std::string& line) {
	std::vector<std::string> words;
	std::istringstream in(line);
	for (std::string word; in >> word;) {
		words.push_back(word);
	}
	return words;
}

// The interpreter's own switches come first, so that no AutoRun command, EnableExtensions=0 or
// DelayedExpansion=1 in the machine's registry changes how it reads the rest.
TEST(Main, StartsTheInterpreterInItsSafeForm) {
	const std::string profile = R"(--user-data-dir=C:\Users\Ann\AppData\Local\Temp\velmora-profile)";
	// clang-format off
	const struct {
		const char* name;
		std::map<std::string, FileKind> browsers;
		std::vector<std::string> wantArgs;
	} cases[] = {
	    {"Edge", {{edgePath, FileKind::file}},
	     {"cmd", "/d", "/e:on", "/v:off", "/c", "start", "msedge", "--app=" + makeLoadingPageUrl(),
	      "--window-size=970,680", "--disable-features=msUndersideButton", profile}},
	    {"Chrome", {{chromePath, FileKind::file}},
	     {"cmd", "/d", "/e:on", "/v:off", "/c", "start", "chrome", "--app=" + makeLoadingPageUrl(),
	      "--window-size=970,680", "--disable-features=msUndersideButton", profile}},
	    {"the default browser", {},
	     {"cmd", "/d", "/e:on", "/v:off", "/c", "start", std::string(startUrl)}},
	};
	// clang-format on
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		fake::Machine& m = freshMachine();
		m.files.insert(c.browsers.begin(), c.browsers.end());

		velmoraMain();

		ASSERT_EQ(m.processes.size(), 1u);
		// None of these needs quoting, so the words of the line are the arguments.
		EXPECT_EQ(splitAtSpaces(m.processes[0].commandLine), c.wantArgs);
	}
}

TEST(Main, KeepsTheProfileInTheTemporaryDirectory) {
	// clang-format off
	const struct {
		std::string tempPath;
		std::string wantArg;
	} cases[] = {
	    {R"(C:\Users\Ann\AppData\Local\Temp)", R"(--user-data-dir=C:\Users\Ann\AppData\Local\Temp\velmora-profile)"},
	    {R"(C:\Users\Ann Lee\AppData\Local\Temp\)",
	     R"("--user-data-dir=C:\Users\Ann Lee\AppData\Local\Temp\velmora-profile")"},
	    {R"(C:\)", R"(--user-data-dir=C:\\velmora-profile)"},
	    {"", R"(--user-data-dir=\velmora-profile)"},
	    {R"(C:\Users\A&B\AppData\Local\Temp\)", R"("--user-data-dir=C:\Users\A&B\AppData\Local\Temp\velmora-profile")"},
	    {R"(C:\Users\%USERNAME%\Temp\)", R"("--user-data-dir=C:\Users\%%cd:~,%USERNAME%%cd:~,%\Temp\velmora-profile")"},
	};
	// clang-format on
	for (const auto& c : cases) {
		SCOPED_TRACE(c.tempPath);
		fake::Machine& m = freshMachine();
		m.files[edgePath] = FileKind::file;
		m.tempPath = c.tempPath;

		velmoraMain();

		ASSERT_EQ(m.processes.size(), 1u);
		EXPECT_EQ(m.processes[0].commandLine, appWindowLine("msedge", c.wantArg));
	}
}

TEST(Main, StartsNothingWithoutATrustworthyInterpreter) {
	// clang-format off
	const struct {
		const char* name;
		void (*change)(fake::Machine&);
	} cases[] = {
	    {"cmd not on PATH", [](fake::Machine& m) { m.environment["PATH"] = R"(C:\Tools)"; }},
	    {"cmd planted in the working directory",
	     [](fake::Machine& m) { m.files[R"(C:\Users\Ann\Desktop\cmd.bat)"] = FileKind::file; }},
	    {"process creation fails", [](fake::Machine& m) { m.createProcessFails = true; }},
	};
	// clang-format on
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		fake::Machine& m = freshMachine();
		c.change(m);

		EXPECT_EQ(velmoraMain(), 0);

		EXPECT_TRUE(m.processes.empty());
	}
}

TEST(Main, SkipsAFolderNamedLikeTheInterpreter) {
	fake::Machine& m = freshMachine();
	m.files[cmdPath] = FileKind::directory;
	m.files[R"(C:\Windows\cmd.exe)"] = FileKind::file;

	velmoraMain();

	ASSERT_EQ(m.processes.size(), 1u);
	EXPECT_EQ(m.processes[0].program, R"(C:\Windows\cmd.exe)");
	EXPECT_EQ(m.processes[0].workingDirectory, R"(C:\Windows)");
}

}  // namespace
