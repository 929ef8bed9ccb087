// The launcher: opens the service in a compact app window of Edge, else of Chrome, else in the
// default browser, and ends at once. It never reports a failure: there is nobody to tell.
#include <cstdint>
#include <string>
#include <vector>

#include "command_line.h"
#include "loading_page.h"
#include "paths.h"
#include "platform.h"

namespace {

constexpr std::int64_t appWindowWidth = 970;
constexpr std::int64_t appWindowHeight = 680;

constexpr std::string_view edgeProbePath = R"(Microsoft\Edge\Application\msedge.exe)";
constexpr std::string_view chromeProbePath = R"(Google\Chrome\Application\chrome.exe)";
constexpr std::string_view profileFolder = R"(\velmora-profile)";

// Both browsers install into the 32-bit program folder, on 64-bit Windows too. Whatever is
// there counts, even a folder; the browser is then started by name, not by this path.
bool isInstalled(std::string_view pathBelowProgramFiles) {
	const std::string programFiles = platform::getEnvironmentVariable("ProgramFiles(x86)");
	return platform::getFileKind(joinPath(programFiles, pathBelowProgramFiles)) != platform::FileKind::none;
}

bool isEdgeInstalled() { return isInstalled(edgeProbePath); }

bool isChromeInstalled() { return isInstalled(chromeProbePath); }

// The interpreter with `start` and what it should start. /d skips the AutoRun commands of the
// registry, /e:on and /v:off fix the machine's EnableExtensions and DelayedExpansion settings,
// so that the line is read the same way on every machine (escapeArg relies on extensions, and
// delayed expansion would eat the "!" in a user's name). See `cmd /?`:
// https://learn.microsoft.com/en-us/windows-server/administration/windows-commands/cmd
std::vector<std::string> interpreterStart(std::vector<std::string> what) {
	std::vector<std::string> args = {"cmd", "/d", "/e:on", "/v:off", "/c", "start"};
	args.insert(args.end(), what.begin(), what.end());
	return args;
}

// Starts args[0], found by the executable search, with the rest as its arguments; no waiting.
void startProcess(const std::vector<std::string>& args) {
	const std::string program = lookPath(
	    args[0], platform::getEnvironmentVariable("PATH"), platform::getEnvironmentVariable("PATHEXT"),
	    platform::getCurrentDirectory(),
	    [](const std::string& path) { return platform::getFileKind(path) == platform::FileKind::file; });
	if (program.empty()) {
		return;
	}
	// cmd's `start` looks in the working directory before PATH, so run it in its own folder:
	// an msedge.exe lying where the launcher was started from must not run instead of Edge.
	platform::createProcess(program, makeCommandLine(args), directoryOf(program));
}

// An app window on pageUrl, with its own profile kept in the temporary directory.
void runAppWindow(std::string_view browser, const std::string& pageUrl, std::int64_t width,
                  std::int64_t height) {
	startProcess(interpreterStart({
	    std::string(browser),
	    "--app=" + pageUrl,
	    "--window-size=" + std::to_string(width) + "," + std::to_string(height),
	    "--disable-features=msUndersideButton",
	    "--user-data-dir=" + trimTempDir(platform::getTempPath()) + std::string(profileFolder),
	}));
}

void runEdge(const std::string& pageUrl, std::int64_t width, std::int64_t height) {
	runAppWindow("msedge", pageUrl, width, height);
}

void runChrome(const std::string& pageUrl, std::int64_t width, std::int64_t height) {
	runAppWindow("chrome", pageUrl, width, height);
}

// `start` with a URL opens it in the browser the user has chosen.
void runDefaultBrowser() { startProcess(interpreterStart({std::string(startUrl)})); }

}  // namespace

int main() {
	const std::string loadingPageUrl = makeLoadingPageUrl();
	if (isEdgeInstalled()) {
		runEdge(loadingPageUrl, appWindowWidth, appWindowHeight);
	} else if (isChromeInstalled()) {
		runChrome(loadingPageUrl, appWindowWidth, appWindowHeight);
	} else {
		runDefaultBrowser();
	}
	return 0;
}
