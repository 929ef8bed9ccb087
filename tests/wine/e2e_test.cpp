// Runs the real launcher under Wine in a chosen environment and reads what reached cmd and the
// browser. Arguments: the launcher and the recorder (see recorder.cpp), as Unix or Windows paths.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "job.h"
#include "loading_page.h"

namespace fs = std::filesystem;

namespace {

fs::path launcherPath;
fs::path recorderPath;

// Wine maps the Unix root to drive Z:.
fs::path windowsPath(const char* arg) {
	std::string path = arg;
	if (path.front() == '/') {
		path = "Z:" + path;
	}
	return fs::u8path(path).make_preferred();
}

std::string utf8(const fs::path& path) {
	const std::u8string text = path.u8string();
	return std::string(text.begin(), text.end());
}

struct Record {
	std::string role, exe, cwd, line;
	std::vector<std::string> args;
};

std::vector<Record> readRecords(const fs::path& file) {
	std::vector<Record> records;
	std::ifstream in(file, std::ios::binary);
	Record current;
	for (std::string line; std::getline(in, line);) {
		const std::size_t eq = line.find('=');
		const std::string key = line.substr(0, eq);
		const std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
		if (key == "role")
			current.role = value;
		else if (key == "exe")
			current.exe = value;
		else if (key == "cwd")
			current.cwd = value;
		else if (key == "line")
			current.line = value;
		else if (key == "arg")
			current.args.push_back(value);
		else if (key == "end")
			records.push_back(std::exchange(current, {}));
	}
	return records;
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
	std::vector<Record> records;
};

// Starts the launcher in a job, waits until it and everything it started have ended, and
// returns its exit status and what the stand-ins recorded.
Outcome runLauncher(const fs::path& workingDir, const Environment& environment, const fs::path& recordFile,
                    const std::wstring& arguments) {
	Outcome outcome;
	const HANDLE job = CreateJobObjectW(nullptr, nullptr);
	JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
	limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
	SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));

	std::wstring line = L"velmora.exe " + arguments;
	std::wstring block = environmentBlock(environment);
	STARTUPINFOW startup{};
	startup.cb = sizeof(startup);
	PROCESS_INFORMATION started{};
	const BOOL created = CreateProcessW(launcherPath.c_str(), line.data(), nullptr, nullptr, FALSE,
	                                    CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, block.data(),
	                                    workingDir.c_str(), &startup, &started);
	EXPECT_TRUE(created) << "CreateProcessW failed: " << GetLastError();
	if (created) {
		AssignProcessToJobObject(job, started.hProcess);
		ResumeThread(started.hThread);
		EXPECT_EQ(WaitForSingleObject(started.hProcess, 10000), WAIT_OBJECT_0) << "the launcher did not end";
		GetExitCodeProcess(started.hProcess, &outcome.exitCode);
		EXPECT_TRUE(waitUntilJobIsEmpty(job, 30000)) << "what the launcher started did not end";
		CloseHandle(started.hThread);
		CloseHandle(started.hProcess);
	}
	CloseHandle(job);
	outcome.records = readRecords(recordFile);
	return outcome;
}

std::vector<std::string> roles(const std::vector<Record>& records) {
	std::vector<std::string> found;
	for (const Record& r : records) {
		found.push_back(r.role);
	}
	return found;
}

fs::path systemDirectory() {
	wchar_t dir[MAX_PATH];
	return fs::path(std::wstring(dir, GetSystemDirectoryW(dir, MAX_PATH)));
}

// One machine per test, in a folder of its own:
//   pf\      the 32-bit program folder, with the browsers' probe files when installed
//   shim\    cmd.exe that records its command line and hands it to the real interpreter
//   bin\     msedge.exe and chrome.exe that record their arguments, on PATH
//   start\   the folder the launcher is started from
class Launcher : public ::testing::Test {
protected:
	void SetUp() override {
		const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
		root = fs::temp_directory_path() / "velmora-e2e" / info->name();
		fs::remove_all(root);
		fs::create_directories(root / "pf");
		fs::create_directories(root / "start");
		fs::create_directories(root / "shim");
		fs::create_directories(root / "bin");
		fs::copy_file(recorderPath, root / "shim" / "cmd.exe");
		fs::copy_file(recorderPath, root / "bin" / "msedge.exe");
		fs::copy_file(recorderPath, root / "bin" / "chrome.exe");

		environment = currentEnvironment();
		environment[L"ProgramFiles(x86)"] = (root / "pf").wstring();
		environment[L"PATH"] = (root / "shim").wstring() + L";" + (root / "bin").wstring() + L";" +
		                       systemDirectory().wstring() + L";" + systemDirectory().parent_path().wstring();
		environment[L"VELMORA_TEST_RECORD"] = recordFile().wstring();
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

	std::string profileArg() const { return "--user-data-dir=" + utf8(tempDir) + R"(\velmora-profile)"; }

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

	fs::path root;
	fs::path tempDir;
	Environment environment;
};

TEST_F(Launcher, OpensEdgeAndIgnoresItsOwnArguments) {
	installEdge();
	installChrome();

	const Outcome outcome = run(LR"(--app=https://elsewhere.example/ /c "calc.exe" & chrome)");

	EXPECT_EQ(outcome.exitCode, 0u);
	ASSERT_EQ(roles(outcome.records), (std::vector<std::string>{"cmd", "msedge"}));
	const Record& cmd = outcome.records[0];
	EXPECT_EQ(cmd.line, appWindowLine("msedge", profileArg()));
	// cmd runs in its own folder, so that `start` does not look where the launcher was started.
	EXPECT_EQ(cmd.cwd, utf8(root / "shim"));
	EXPECT_EQ(outcome.records[1].exe, utf8(root / "bin" / "msedge.exe"));
	EXPECT_EQ(outcome.records[1].args, appWindowArgs());
}

TEST_F(Launcher, OpensChromeWhenOnlyChromeIsInstalled) {
	installChrome();

	const Outcome outcome = run();

	EXPECT_EQ(outcome.exitCode, 0u);
	ASSERT_EQ(roles(outcome.records), (std::vector<std::string>{"cmd", "chrome"}));
	EXPECT_EQ(outcome.records[0].line, appWindowLine("chrome", profileArg()));
	EXPECT_EQ(outcome.records[1].args, appWindowArgs());
}

TEST_F(Launcher, CountsAFolderAtTheProbePath) {
	fs::create_directories(root / "pf" / R"(Microsoft\Edge\Application\msedge.exe)");

	EXPECT_EQ(roles(run().records), (std::vector<std::string>{"cmd", "msedge"}));
}

// Real PATHs run past a thousand characters; the interpreter's folder here comes after
// hundreds of others.
TEST_F(Launcher, FindsTheInterpreterOnALongPath) {
	installEdge();
	std::wstring path;
	for (int i = 0; i < 300; ++i) {
		path += (root / "missing" / std::to_wstring(i)).wstring() + L";";
	}
	environment[L"PATH"] = path + (root / "bin").wstring() + L";" + (root / "shim").wstring();
	ASSERT_GT(environment[L"PATH"].size(), 10000u);

	const Outcome outcome = run();

	ASSERT_EQ(roles(outcome.records), (std::vector<std::string>{"cmd", "msedge"}));
	EXPECT_EQ(outcome.records[0].exe, utf8(root / "shim" / "cmd.exe"));
	EXPECT_EQ(outcome.records[1].args, appWindowArgs());
}

TEST_F(Launcher, ReadsALongProgramFilesValue) {
	installEdge();
	std::wstring programFiles = (root / "pf").wstring();
	while (programFiles.size() < 600) {
		programFiles += L"\\.";  // the same folder, lexically
	}
	environment[L"ProgramFiles(x86)"] = programFiles;

	EXPECT_EQ(roles(run().records), (std::vector<std::string>{"cmd", "msedge"}));
}

// The https handler is per machine, so it is registered once for the whole suite.
class DefaultBrowser : public Launcher {
protected:
	static void SetUpTestSuite() {
		const fs::path dir = fs::temp_directory_path() / "velmora-e2e" / "default-browser";
		fs::create_directories(dir);
		fs::copy_file(recorderPath, dir / "default-browser.exe", fs::copy_options::overwrite_existing);
		const std::wstring command = L"\"" + (dir / "default-browser.exe").wstring() + L"\" \"%1\"";
		HKEY key = nullptr;
		ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, LR"(https\shell\open\command)", 0, nullptr, 0,
		                          KEY_SET_VALUE, nullptr, &key, nullptr),
		          ERROR_SUCCESS);
		RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
		               static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
		RegCloseKey(key);
	}
};

TEST_F(DefaultBrowser, OpensTheStartPageWhenNeitherBrowserIsInstalled) {
	const Outcome outcome = run();

	EXPECT_EQ(outcome.exitCode, 0u);
	ASSERT_EQ(roles(outcome.records), (std::vector<std::string>{"cmd", "default-browser"}));
	EXPECT_EQ(outcome.records[0].line, "cmd /d /e:on /v:off /c start " + std::string(startUrl));
	EXPECT_EQ(outcome.records[1].args, (std::vector<std::string>{std::string(startUrl)}));
}

TEST_F(DefaultBrowser, ProbesNothingButProgramFilesX86) {
	environment.erase(L"ProgramFiles(x86)");
	environment[L"ProgramFiles"] = (root / "pf").wstring();
	installEdge();

	EXPECT_EQ(roles(run().records), (std::vector<std::string>{"cmd", "default-browser"}));
}

// The profile folder must reach the browser exactly, whatever the user's name holds; a
// directory that cmd split at "&" would also start chrome here.
TEST_F(Launcher, PassesTheTemporaryDirectoryThroughCmdUnchanged) {
	installEdge();
	const char* const names[] = {
	    "Temp Dir", "a&chrome&b", "x%PATH%y", "%TEMP", "(1) ^& !x! 'q' @#$~", "سارا",
	};
	for (const char* name : names) {
		SCOPED_TRACE(name);
		fs::remove(recordFile());
		setTempDir(root / fs::u8path(name) / "Temp");

		const Outcome outcome = run();

		EXPECT_EQ(outcome.exitCode, 0u);
		EXPECT_EQ(roles(outcome.records), (std::vector<std::string>{"cmd", "msedge"}));
		if (outcome.records.size() >= 2) {
			EXPECT_EQ(outcome.records[1].args, appWindowArgs());
		}
	}
}

// A name that delayed expansion would cut at "!" and that would expand %TEMP% unprotected:
// the line quotes it whole and breaks the variable name, and the browser gets it as it is.
TEST_F(Launcher, WritesAnAwkwardTemporaryDirectoryIntoTheLineSafely) {
	installEdge();
	setTempDir(root / "Bang! & %TEMP%" / "Temp");

	const Outcome outcome = run();

	ASSERT_EQ(roles(outcome.records), (std::vector<std::string>{"cmd", "msedge"}));
	EXPECT_EQ(outcome.records[0].line,
	          appWindowLine("msedge", "\"--user-data-dir=" + utf8(root) +
	                                      R"(\Bang! & %%cd:~,%TEMP%%cd:~,%\Temp\velmora-profile")"));
	EXPECT_EQ(outcome.records[1].args, appWindowArgs());
}

TEST_F(Launcher, RunsNoProgramPlantedInTheStartingFolder) {
	installEdge();
	fs::copy_file(recorderPath, root / "start" / "msedge.exe");
	fs::copy_file(recorderPath, root / "start" / "cmd.exe");
	// The real interpreter this time: the search refuses the cmd.exe in the starting folder.
	environment[L"PATH"] = (root / "bin").wstring() + L";" + systemDirectory().wstring();

	const Outcome outcome = run();

	EXPECT_EQ(outcome.exitCode, 0u);
	EXPECT_TRUE(outcome.records.empty()) << outcome.records.front().exe;
}

TEST_F(Launcher, StartsTheBrowserFromPathNotFromTheStartingFolder) {
	installEdge();
	fs::copy_file(recorderPath, root / "start" / "msedge.exe");
	environment[L"PATH"] = (root / "bin").wstring() + L";" + systemDirectory().wstring();

	const Outcome outcome = run();

	ASSERT_EQ(roles(outcome.records), (std::vector<std::string>{"msedge"}));
	EXPECT_EQ(outcome.records[0].exe, utf8(root / "bin" / "msedge.exe"));
}

}  // namespace

int main(int argc, char** argv) {
	::testing::InitGoogleTest(&argc, argv);
	if (argc != 3) {
		fprintf(stderr, "usage: e2e_tests LAUNCHER RECORDER\n");
		return 2;
	}
	launcherPath = windowsPath(argv[1]);
	recorderPath = windowsPath(argv[2]);
	return RUN_ALL_TESTS();
}
