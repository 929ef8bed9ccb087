// Runs the real launcher in a chosen environment and reads what reached cmd and the browser,
// under Wine and, from the check kit (run.cmd), on Windows itself. Where the two differ, each
// case holds Windows to Windows' own rules.
// Arguments: the launcher, and the folder that holds the stand-ins (browser_recorder.exe,
// cmd_recorder.exe, plain_parent.exe), as Unix or Windows paths, and --keep to leave the cases'
// folders and their records in place for a report.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "console.h"
#include "description.h"
#include "job.h"
#include "loading_page.h"
#include "record.h"
#include "run_folder.h"
#include "run_kit.h"
#include "utf8.h"
#include "win32.h"

namespace fs = std::filesystem;

namespace {

// What the run gives every case, set once before the first: the programs, and this run's
// folder under TEMP, which holds a folder for each case.
struct Programs {
	fs::path launcher, browserRecorder, cmdRecorder, plainParent;
	fs::path checkRoot;
} programs;
bool keep = false;  // --keep: the cases' folders stay

// Wine maps the Unix root to drive Z:.
fs::path windowsPath(std::wstring path) {
	if (path.front() == L'/') {
		path = L"Z:" + path;
	}
	return fs::path(path).make_preferred();
}

struct CaseInsensitive {
	bool operator()(const std::wstring& a, const std::wstring& b) const {
		return _wcsicmp(a.c_str(), b.c_str()) < 0;
	}
};
using Environment = std::map<std::wstring, std::wstring, CaseInsensitive>;

Environment currentEnvironment() {
	Environment environment;
	wchar_t* block = GetEnvironmentStringsW();
	for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
		const std::wstring text = entry;
		const std::size_t eq = text.find(L'=', 1);  // names like "=C:" start with '='
		if (eq != std::wstring::npos) {
			environment[text.substr(0, eq)] = text.substr(eq + 1);
		}
	}
	FreeEnvironmentStringsW(block);
	return environment;
}

std::wstring environmentBlock(const Environment& environment) {
	std::wstring block;
	for (const auto& [name, value] : environment) {
		block += name + L"=" + value;
		block += L'\0';
	}
	block += L'\0';
	return block;
}

struct Outcome {
	DWORD exitCode = 1;
	DWORD processes = 0;  // that the job saw, the launcher included
	std::vector<Record> records;
};

// What a failing case reports of a run, so that "nothing started" and "the wrong line" read
// apart: how many processes ran, and what each stand-in recorded.
std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
	out << "\nthe launcher's job saw " << outcome.processes << " process(es), the launcher included, and the "
	    << outcome.records.size() << " record(s):";
	const std::string page = makeLoadingPageUrl();
	for (const Record& record : outcome.records) {
		std::string line = record.line;  // the loading page as such, when it came whole
		if (const std::size_t at = line.find(page); at != std::string::npos) {
			line.replace(at, page.size(), "data:(the loading page)");
		}
		out << "\n  " << record.role << " (" << record.exe << "): " << line;
	}
	return out;
}

// Starts the launcher in a job, waits until it and everything it started have ended, and
// returns its exit status and what the stand-ins recorded.
Outcome runLauncher(const fs::path& workingDir, const Environment& environment, const fs::path& recordFile,
                    const std::wstring& arguments) {
	std::wstring block = environmentBlock(environment);
	// Bounds that only a hang reaches: the launcher ends in milliseconds, what it starts within
	// a second or two under Wine.
	const JobRun job = runInJob(programs.launcher.wstring(), L"velmora.exe " + arguments, block.data(),
	                            workingDir.c_str(), 120000);
	EXPECT_TRUE(job.failedCall.empty()) << "the launcher did not run: " << describeFailure(job);
	if (job.failedCall.empty()) {
		EXPECT_TRUE(job.ended) << "the launcher did not end";
		EXPECT_TRUE(job.emptied) << "what the launcher started did not end";
	}
	Outcome outcome;
	outcome.exitCode = job.exitCode;
	outcome.processes = job.processes;
	outcome.records = readRecords(recordFile);
	return outcome;
}

// Under Wine: the console that a console program gets when a GUI program starts it plainly
// (cmd's stand-in, started by plain_parent.exe as the launcher starts cmd), which cmd must get
// too. Wine decides it otherwise than Windows (no console, a console without a window where
// there is no display, or the kit's own console) and otherwise from one version to the next.
std::string plainStartConsole() {
	static const std::string console = [] {
		const fs::path dir = programs.checkRoot / "plain-start";
		fs::create_directories(dir);
		Environment environment = currentEnvironment();
		environment[recordFileVariable] = (dir / "record.txt").wstring();
		environment[L"VELMORA_TEST_CMD_FORWARD"] = L"no";
		std::wstring block = environmentBlock(environment);
		runInJob(programs.plainParent.wstring(), L"plain_parent.exe \"" + programs.cmdRecorder.wstring() + L"\"",
		         block.data(), dir.c_str(), 120000);
		std::vector<Record> records = readRecords(dir / "record.txt");
		return records.size() == 1 ? records[0].facts["console"] : std::string("(no record of a plain start)");
	}();
	return console;
}

// How the launcher must start cmd, as the stand-in saw it: the standard streams on NUL (a
// character device, no console); no creation flags, so no hidden window and no detached
// process, and cmd gets a console of its own with its window, as any console program started
// from a GUI program does; no STARTUPINFO but the streams; normal priority; and no waiting: the
// launcher had ended while cmd still ran. Under Wine the console is the one a plain start gets
// there (plainStartConsole).
// https://learn.microsoft.com/en-us/windows/win32/procthread/process-creation-flags
void expectStartedLikeAnyProgram(const Record& cmd) {
	// A process gets normal priority unless its parent's is idle or below normal, which it
	// inherits: a kit started with `start /low` passes it on to the launcher and so to cmd.
	// https://learn.microsoft.com/en-us/windows/win32/api/processthreadsapi/nf-processthreadsapi-createprocessw
	const DWORD ours = GetPriorityClass(GetCurrentProcess());
	const bool inherited = ours == IDLE_PRIORITY_CLASS || ours == BELOW_NORMAL_PRIORITY_CLASS;
	char priority[16];
	snprintf(priority, sizeof(priority), "%lx", inherited ? ours : static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
	// startup: STARTF_USESTDHANDLES alone.
	std::map<std::string, std::string> expected = {
	    {"stdin", "char"},  {"stdout", "char"},     {"stderr", "char"},   {"console", "own, window"},
	    {"startup", "100"}, {"priority", priority}, {"parent", "ended"},
	};
	std::map<std::string, std::string> seen = cmd.facts;
	seen.erase("pathLength");
	if (underWine()) {
		expected["console"] = plainStartConsole();
	}
	EXPECT_EQ(seen, expected) << "how cmd was started, as it saw it";
}

std::vector<std::string> roles(const std::vector<Record>& records) {
	std::vector<std::string> found;
	for (const Record& r : records) {
		found.push_back(r.role);
	}
	return found;
}

// Each case in a folder of its own:
//   pf\      the 32-bit program folder, with the browsers' probe files when installed
//   shim\    cmd.exe that records its command line and hands it to the real interpreter
//   bin\     msedge.exe and chrome.exe that record their arguments, on PATH
//   start\   the folder the launcher is started from
class Launcher : public ::testing::Test {
protected:
	void SetUp() override {
		const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
		root = programs.checkRoot / info->name();
		fs::create_directories(root / "pf");
		fs::create_directories(root / "start");
		fs::create_directories(root / "shim");
		fs::create_directories(root / "bin");
		fs::copy_file(programs.cmdRecorder, root / "shim" / "cmd.exe");
		fs::copy_file(programs.browserRecorder, root / "bin" / "msedge.exe");
		fs::copy_file(programs.browserRecorder, root / "bin" / "chrome.exe");

		environment = currentEnvironment();
		environment[L"ProgramFiles(x86)"] = (root / "pf").wstring();
		environment[L"PATH"] = (root / "shim").wstring() + L";" + (root / "bin").wstring() + L";" +
		                       systemFolder().wstring() + L";" + systemFolder().parent_path().wstring();
		environment[recordFileVariable] = recordFile().wstring();
		setTempDir(root / "temp");
	}

	fs::path recordFile() const { return root / "record.txt"; }

	void setTempDir(const fs::path& dir) {
		tempDir = dir;
		environment[L"TMP"] = dir.wstring();
		environment[L"TEMP"] = dir.wstring();
	}

	void install(const fs::path& below) {
		fs::create_directories((root / "pf" / below).parent_path());
		std::ofstream(root / "pf" / below).put('\0');
	}
	void installEdge() { install(R"(Microsoft\Edge\Application\msedge.exe)"); }
	void installChrome() { install(R"(Google\Chrome\Application\chrome.exe)"); }

	Outcome run(const std::wstring& arguments = L"") {
		return runLauncher(root / "start", environment, recordFile(), arguments);
	}

	static constexpr std::string_view profileFolder = R"(\velmora-profile)";  // below the temporary directory

	std::string profileArg() const { return "--user-data-dir=" + utf8(tempDir) + std::string(profileFolder); }

	std::vector<std::string> appWindowArgs() const {
		return {"--app=" + makeLoadingPageUrl(), "--window-size=970,680",
		        "--disable-features=msUndersideButton", profileArg()};
	}

	// The line cmd receives: its own switches first, which no registry setting of the machine
	// can then change, and profile as escapeArg writes the profile argument.
	static std::string appWindowLine(const std::string& browser, const std::string& profile) {
		return "cmd /d /e:on /v:off /c start " + browser + " --app=" + makeLoadingPageUrl() +
		       " --window-size=970,680 --disable-features=msUndersideButton " + profile;
	}

	// What the browser received, given what cmd received. Its arguments, as CommandLineToArgvW
	// splits them, everywhere. On Windows also its command line: `start` hands on the rest of
	// cmd's line after the browser's name as it is, once cmd has read it (which turns each
	// %%cd:~,% that protects a % back into that %). Wine's `start` splits the arguments and
	// quotes them anew, so under Wine only the arguments can be held to.
	void expectBrowserGot(const Record& browser, const Record& cmd) const {
		EXPECT_EQ(browser.args, appWindowArgs());
		if (underWine()) {
			return;
		}
		const std::string start = " start " + browser.role + " ";
		ASSERT_NE(cmd.line.find(start), std::string::npos) << cmd.line;
		const std::string escaped = cmd.line.substr(cmd.line.find(start) + start.size());
		std::string rest;
		for (std::size_t i = 0; i < escaped.size();) {
			const bool protectedPercent = escaped.compare(i, 8, "%%cd:~,%") == 0;
			rest += escaped[i];
			i += protectedPercent ? 8 : 1;
		}
		EXPECT_TRUE(browser.line.ends_with(" " + rest))
		    << "the browser's line: " << browser.line << "\nwhat cmd had after its name: " << rest;
	}

	fs::path root;
	fs::path tempDir;
	Environment environment;
};

TEST_F(Launcher, OpensEdgeAndIgnoresItsOwnArguments) {
	installEdge();
	installChrome();

	const Outcome outcome = run(LR"(--app=https://elsewhere.example/ /c "calc.exe" & chrome)");

	EXPECT_EQ(outcome.exitCode, 0u);
	ASSERT_EQ(roles(outcome.records), (std::vector<std::string>{"cmd", "msedge"})) << outcome;
	const Record& cmd = outcome.records[0];
	EXPECT_EQ(cmd.line, appWindowLine("msedge", profileArg()));
	expectStartedLikeAnyProgram(cmd);
	// cmd runs in its own folder, so that `start` does not look where the launcher was started.
	EXPECT_EQ(cmd.cwd, utf8(root / "shim"));
	EXPECT_EQ(outcome.records[1].exe, utf8(root / "bin" / "msedge.exe"));
	expectBrowserGot(outcome.records[1], cmd);
}

TEST_F(Launcher, OpensChromeWhenOnlyChromeIsInstalled) {
	installChrome();

	const Outcome outcome = run();

	EXPECT_EQ(outcome.exitCode, 0u);
	ASSERT_EQ(roles(outcome.records), (std::vector<std::string>{"cmd", "chrome"})) << outcome;
	EXPECT_EQ(outcome.records[0].line, appWindowLine("chrome", profileArg()));
	expectStartedLikeAnyProgram(outcome.records[0]);
	expectBrowserGot(outcome.records[1], outcome.records[0]);
}

TEST_F(Launcher, CountsAFolderAtTheProbePath) {
	fs::create_directories(root / "pf" / R"(Microsoft\Edge\Application\msedge.exe)");

	const Outcome outcome = run();

	EXPECT_EQ(roles(outcome.records), (std::vector<std::string>{"cmd", "msedge"})) << outcome;
}

// Real PATHs run past a thousand characters; the interpreter's folder here comes after
// hundreds of others. cmd itself reads at most 8,191 characters of a variable, so the PATH stays
// under that, for the real cmd to find the stand-in browsers on it rather than a real one
// elsewhere: https://learn.microsoft.com/en-us/troubleshoot/windows-client/shell-experience/command-line-string-limitation
TEST_F(Launcher, FindsTheInterpreterOnALongPath) {
	installEdge();
	const std::wstring last = (root / "bin").wstring() + L";" + (root / "shim").wstring();
	std::wstring path;
	for (int i = 0;; ++i) {
		const std::wstring missing = (root / "missing" / std::to_wstring(i)).wstring() + L";";
		if (path.size() + missing.size() + last.size() > 8000) {
			break;
		}
		path += missing;
	}
	environment[L"PATH"] = path + last;
	ASSERT_GT(environment[L"PATH"].size(), 7000u);
	ASSERT_LT(environment[L"PATH"].size(), 8191u);

	const Outcome outcome = run();

	ASSERT_EQ(roles(outcome.records), (std::vector<std::string>{"cmd", "msedge"})) << outcome;
	EXPECT_EQ(outcome.records[0].exe, utf8(root / "shim" / "cmd.exe"));
	expectBrowserGot(outcome.records[1], outcome.records[0]);
}

TEST_F(Launcher, ReadsALongProgramFilesValue) {
	installEdge();
	std::wstring programFiles = (root / "pf").wstring();
	while (programFiles.size() < 600) {
		programFiles += L"\\.";  // the same folder, lexically
	}
	environment[L"ProgramFiles(x86)"] = programFiles;

	const Outcome outcome = run();

	EXPECT_EQ(roles(outcome.records), (std::vector<std::string>{"cmd", "msedge"})) << outcome;
}

// The default browser. Under Wine a recording stand-in becomes the https handler for the whole
// suite, and the earlier handler is put back afterwards; Wine's shell reads the handler from
// the machine's classes only, not from the user's. On Windows 10 and 11 the https association
// is the user's own choice, kept with a hash that only Windows' settings write, so the kit
// leaves it alone: it checks the line cmd receives, keeps the recording cmd from handing it on
// (which would open the user's real browser), and skips the delivery with that reason.
// https://learn.microsoft.com/en-us/windows/win32/shell/default-programs
class DefaultBrowser : public Launcher {
protected:
	static constexpr const wchar_t* handlerKey = LR"(https\shell\open\command)";

	static void SetUpTestSuite() {
		if (!underWine()) {
			return;
		}
		const fs::path dir = programs.checkRoot / "default-browser";
		fs::create_directories(dir);
		fs::copy_file(programs.browserRecorder, dir / "default-browser.exe", fs::copy_options::overwrite_existing);
		earlierHandler = registryString(HKEY_CLASSES_ROOT, handlerKey, nullptr);
		setHandler(L"\"" + (dir / "default-browser.exe").wstring() + L"\" \"%1\"");
	}

	static void TearDownTestSuite() {
		if (!underWine()) {
			return;
		}
		if (earlierHandler) {
			setHandler(*earlierHandler);
		} else {
			RegDeleteKeyValueW(HKEY_CLASSES_ROOT, handlerKey, nullptr);
		}
	}

	void SetUp() override {
		Launcher::SetUp();
		if (!underWine()) {
			environment[L"VELMORA_TEST_CMD_FORWARD"] = L"no";
		}
	}

	// cmd received the default-browser line; under Wine the stand-in received the start page.
	void expectTheStartPageOpened(const Outcome& outcome) {
		EXPECT_EQ(outcome.exitCode, 0u);
		ASSERT_FALSE(outcome.records.empty()) << outcome;
		EXPECT_EQ(outcome.records[0].line, "cmd /d /e:on /v:off /c start " + std::string(startUrl));
		expectStartedLikeAnyProgram(outcome.records[0]);
		if (!underWine()) {
			EXPECT_EQ(roles(outcome.records), (std::vector<std::string>{"cmd"})) << outcome;
			GTEST_SKIP() << "delivery to the default browser: on Windows 10 and 11 the https association "
			                "is the user's own, which this kit does not change";
		}
		ASSERT_EQ(roles(outcome.records), (std::vector<std::string>{"cmd", "default-browser"})) << outcome;
		EXPECT_EQ(outcome.records[1].args, (std::vector<std::string>{std::string(startUrl)}));
	}

private:
	static void setHandler(const std::wstring& command) {
		HKEY key = nullptr;
		ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, handlerKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
		                          nullptr),
		          ERROR_SUCCESS);
		RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
		               static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
		RegCloseKey(key);
	}

	static inline std::optional<std::wstring> earlierHandler;
};

TEST_F(DefaultBrowser, OpensTheStartPageWhenNeitherBrowserIsInstalled) { expectTheStartPageOpened(run()); }

TEST_F(DefaultBrowser, ProbesNothingButProgramFilesX86) {
	environment.erase(L"ProgramFiles(x86)");
	environment[L"ProgramFiles"] = (root / "pf").wstring();
	installEdge();

	expectTheStartPageOpened(run());
}

// The profile folder must reach the browser exactly, whatever the user's name holds; a
// directory that cmd split at "&" would also start chrome here.
TEST_F(Launcher, PassesTheTemporaryDirectoryThroughCmdUnchanged) {
	installEdge();
	const char* const names[] = {
	    "Temp Dir", "a&chrome&b",          "x%PATH%y", "%TEMP", "%TEMP%",
	    "%CD%",     "(1) ^& !x! 'q' @#$~", "a^b",      "سارا",  "Émile 😀",
	};
	for (const char* name : names) {
		SCOPED_TRACE(name);
		fs::remove(recordFile());
		setTempDir(root / pathFromUtf8(name) / "Temp");

		const Outcome outcome = run();

		EXPECT_EQ(outcome.exitCode, 0u);
		EXPECT_EQ(roles(outcome.records), (std::vector<std::string>{"cmd", "msedge"})) << outcome;
		if (outcome.records.size() >= 2) {
			expectBrowserGot(outcome.records[1], outcome.records[0]);
		}
	}
}

// A name that delayed expansion would cut at "!" and that would expand %TEMP% unprotected:
// the line quotes it whole and breaks the variable name, and the browser gets it as it is.
TEST_F(Launcher, WritesAnAwkwardTemporaryDirectoryIntoTheLineSafely) {
	installEdge();
	setTempDir(root / "Bang! & %TEMP%" / "Temp");

	const Outcome outcome = run();

	ASSERT_EQ(roles(outcome.records), (std::vector<std::string>{"cmd", "msedge"})) << outcome;
	EXPECT_EQ(outcome.records[0].line,
	          appWindowLine("msedge", "\"--user-data-dir=" + utf8(root) +
	                                      R"(\Bang! & %%cd:~,%TEMP%%cd:~,%\Temp\velmora-profile")"));
	expectBrowserGot(outcome.records[1], outcome.records[0]);
}

// Windows' classic limit for a path is MAX_PATH (260) UTF-16 units, its null included: here the
// profile folder the browser gets is 259 long. Counted in UTF-16, as Windows counts: a user
// name with accents takes more bytes in UTF-8.
TEST_F(Launcher, PassesATemporaryDirectoryNearMaxPath) {
	installEdge();
	const std::size_t profileLength = MAX_PATH - 1;
	const std::size_t room = profileLength - profileFolder.size();
	const std::size_t rootLength = root.wstring().size();
	if (rootLength + 10 > room) {
		GTEST_SKIP() << "the temporary folder " << utf8(root) << " leaves no room for a name near MAX_PATH";
	}
	setTempDir(root / std::wstring(room - rootLength - 1, L'x'));
	ASSERT_EQ(tempDir.wstring().size() + profileFolder.size(), profileLength);

	const Outcome outcome = run();

	ASSERT_EQ(roles(outcome.records), (std::vector<std::string>{"cmd", "msedge"})) << outcome;
	expectBrowserGot(outcome.records[1], outcome.records[0]);
	const std::string profile = outcome.records[1].args.back();
	EXPECT_EQ(utf16(profile).size(), std::string_view("--user-data-dir=").size() + profileLength)
	    << profile;
}

// A symbolic link at a probe path is followed, as opening the path follows it: a link to a file
// counts as the browser, a link to nothing does not. Windows lets a user make one in Developer
// Mode or from a prompt run as administrator; Wine makes none.
// https://learn.microsoft.com/en-us/windows/win32/api/winbase/nf-winbase-createsymboliclinkw
TEST_F(Launcher, FollowsASymbolicLinkAtTheProbePath) {
	const fs::path edge = root / "pf" / R"(Microsoft\Edge\Application\msedge.exe)";
	const fs::path chrome = root / "pf" / R"(Google\Chrome\Application\chrome.exe)";
	fs::create_directories(edge.parent_path());
	fs::create_directories(chrome.parent_path());
	std::ofstream(root / "chrome-itself.exe").put('\0');
	const auto link = [](const fs::path& at, const fs::path& target) {
		if (!CreateSymbolicLinkW(at.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
		    GetLastError() == ERROR_INVALID_PARAMETER) {  // Windows 10 before 1703 knows no such flag
			CreateSymbolicLinkW(at.c_str(), target.c_str(), 0);
		}
		const DWORD attributes = GetFileAttributesW(at.c_str());  // of the link itself
		return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
	};
	if (!link(edge, root / "nothing-there.exe") || !link(chrome, root / "chrome-itself.exe")) {
		GTEST_SKIP() << "this system made no symbolic link (Windows makes one in Developer Mode or for an "
		                "administrator; Wine makes none)";
	}

	const Outcome outcome = run();

	EXPECT_EQ(roles(outcome.records), (std::vector<std::string>{"cmd", "chrome"})) << outcome;
}

TEST_F(Launcher, RunsNoProgramPlantedInTheStartingFolder) {
	installEdge();
	fs::copy_file(programs.browserRecorder, root / "start" / "msedge.exe");
	fs::copy_file(programs.browserRecorder, root / "start" / "cmd.exe");
	// The real interpreter this time: the search refuses the cmd.exe in the starting folder.
	environment[L"PATH"] = (root / "bin").wstring() + L";" + systemFolder().wstring();

	const Outcome outcome = run();

	EXPECT_EQ(outcome.exitCode, 0u);
	EXPECT_TRUE(outcome.records.empty()) << outcome;
	// Nothing at all, rather than a program that ended before it could record: the job saw
	// the launcher alone.
	EXPECT_EQ(outcome.processes, 1u) << outcome;
}

TEST_F(Launcher, StartsTheBrowserFromPathNotFromTheStartingFolder) {
	installEdge();
	fs::copy_file(programs.browserRecorder, root / "start" / "msedge.exe");
	environment[L"PATH"] = (root / "bin").wstring() + L";" + systemFolder().wstring();

	const Outcome outcome = run();

	ASSERT_EQ(roles(outcome.records), (std::vector<std::string>{"msedge"})) << outcome;
	EXPECT_EQ(outcome.records[0].exe, utf8(root / "bin" / "msedge.exe"));
}

// Reads the arguments, and makes this run's folder.
std::optional<std::string> prepare(const std::vector<std::wstring>& arguments) {
	std::vector<std::wstring> paths;
	for (const std::wstring& arg : arguments) {
		if (arg == L"--keep") {
			keep = true;
		} else {
			paths.push_back(arg);
		}
	}
	if (paths.size() != 2) {
		fprintf(stderr,
		        "usage: e2e_tests [GoogleTest options] LAUNCHER STAND_INS_FOLDER [--keep] [--pause-if-alone]\n");
		return std::nullopt;
	}
	// The desktop, before any case: Windows has one, with its shell, before anything runs, but
	// Wine 10 makes it for the first program that asks, by starting explorer.exe as that
	// program's child. Asked for here, it is this program's; asked for by the first launcher,
	// it would join that case's job and outlive it, and the case would wait for it in vain.
	GetDesktopWindow();
	programs.launcher = windowsPath(paths[0]);
	const fs::path standIns = windowsPath(paths[1]).lexically_normal();  // run.cmd passes "C:\\kit\\."
	programs.browserRecorder = standIns / "browser_recorder.exe";
	programs.cmdRecorder = standIns / "cmd_recorder.exe";
	programs.plainParent = standIns / "plain_parent.exe";
	programs.checkRoot = makeRunFolder("velmora-check");
	if (programs.checkRoot.empty()) {
		fprintf(stderr, "e2e_tests: cannot make a folder under %s\n", utf8(fs::temp_directory_path()).c_str());
		return std::nullopt;
	}
	print("velmora end-to-end checks of " + utf8(programs.launcher) + ", " + whereItRuns() + "\n");
	return "Launcher: " + utf8(programs.launcher) + ", " + describeFile(programs.launcher) + "\n";
}

// Removes this run's folder, or with --keep says where it is.
std::string tidy() {
	if (keep) {
		print("kept, with every case's record.txt: " + utf8(programs.checkRoot) + "\n");
		return "";
	}
	return removeFolder(programs.checkRoot);
}

}  // namespace

// wmain: the arguments as Windows has them, in UTF-16. A narrow main gets them in the ANSI code
// page, which has no letter for most of a Persian folder's name, or for an accented one under
// another language's Windows.
int wmain(int argc, wchar_t** argv) {
	return runKit(argc, argv, {"velmora-check-report.txt", "", prepare, tidy});
}
