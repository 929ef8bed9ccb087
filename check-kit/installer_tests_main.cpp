// installer_tests.exe, which run.cmd --installers starts: the run of the installers' cases. It
// finds the two releases in the kit's folder, gives the cases a TEMP of their own, undoes first
// what a run stopped half-way left (stopped_run.h), hands the cases what they need
// (installer_cases.h) and removes its TEMP at the end. The cases are per_user_installer_test.cpp
// and msi_test.cpp.
// Arguments: the kit's folder, which holds velmora.exe and, for two versions, the release's
// velmora-setup-VERSION.exe and velmora-VERSION.msi (a build for another host: the host after
// VERSION); --pause-if-alone as for e2e_tests.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <vector>

#include "console.h"
#include "description.h"
#include "installed_state.h"
#include "installer_cases.h"
#include "installers_temp.h"
#include "run_kit.h"
#include "stopped_run.h"
#include "utf8.h"
#include "win32.h"

namespace {

// The two versions of each installer in the folder, the older first; nothing unless there are
// exactly two, each with its setup program and its MSI.
std::optional<std::array<Release, 2>> findReleases(const fs::path& folder) {
	std::vector<Release> found;
	// A build for another host than the default has the host after the version in its files'
	// names (VELMORA_NAME_SUFFIX, CMakeLists.txt): the dots of it match any character, theirs too.
	const std::regex name(R"(velmora-setup-(\d+)\.(\d+)\.(\d+))" VELMORA_NAME_SUFFIX R"(\.exe)");
	std::error_code error;
	for (const auto& entry : fs::directory_iterator(folder, error)) {
		const std::string file = utf8(entry.path().filename());
		std::smatch match;
		if (std::regex_match(file, match, name)) {
			Release release;
			release.number = {std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3])};
			release.version = match[1].str() + "." + match[2].str() + "." + match[3].str();
			release.setup = entry.path();
			release.msi = folder / pathFromUtf8("velmora-" + release.version + VELMORA_NAME_SUFFIX ".msi");
			if (fs::exists(release.msi)) {
				found.push_back(release);
			}
		}
	}
	if (found.size() != 2 || found[0].number == found[1].number) {
		return std::nullopt;
	}
	std::sort(found.begin(), found.end(),
	          [](const Release& a, const Release& b) { return a.number < b.number; });
	return std::array<Release, 2>{found[0], found[1]};
}

// The person's own TEMP and TMP while the cases use the run's.
struct PersonsTemp {
	std::optional<std::wstring> temp, tmp;
};

// Everything this program's run holds, from prepare to tidy.
struct Installers {
	Ledger ledger;
	InstallerRun run;
	fs::path runTemp;
	PersonsTemp persons;
};

std::optional<std::string> prepare(Installers& it, const std::vector<std::wstring>& arguments) {
	if (arguments.size() != 1) {
		std::fprintf(stderr, "usage: installer_tests [GoogleTest options] KIT_FOLDER [--pause-if-alone]\n");
		return std::nullopt;
	}
	it.run.kitFolder = fs::path(arguments[0]).lexically_normal();  // run.cmd passes "C:\\kit\\."
	const auto releases = findReleases(it.run.kitFolder);
	if (!releases) {
		std::fprintf(
		    stderr,
		    "installer_tests: %s does not hold velmora-setup-VERSION.exe and velmora-VERSION.msi for two "
		    "versions, as the release's check kit does\n",
		    utf8(it.run.kitFolder).c_str());
		return std::nullopt;
	}
	it.run.older = (*releases)[0];
	it.run.newer = (*releases)[1];
	it.run.ledger = &it.ledger;
	CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // for the shell's shortcut reader
	std::string header = std::string("Elevated: ") + (elevated() ? "yes" : "no, so no MSI case") + "\n";
	for (const Release* release : {&it.run.newer, &it.run.older}) {
		for (const fs::path& file : {release->setup, release->msi}) {
			header += "Installer: " + utf8(file.filename()) + ", " + describeFile(file) + "\n";
		}
	}
	print("velmora installer checks of " + it.run.newer.version + " and " + it.run.older.version + ", " +
	      whereItRuns() + "\n");
	// Removed at the end, when everything the cases started has ended.
	it.runTemp = makeInstallersTemp();
	if (it.runTemp.empty()) {
		std::fprintf(stderr, "installer_tests: cannot make a folder under %s\n",
		             utf8(fs::temp_directory_path()).c_str());
		return std::nullopt;
	}
	it.persons = {environmentVariable(L"TEMP"), environmentVariable(L"TMP")};
	SetEnvironmentVariableW(L"TEMP", it.runTemp.c_str());
	SetEnvironmentVariableW(L"TMP", it.runTemp.c_str());
	const std::string stopped = it.ledger.undoStoppedRun(it.run.newer.msi);
	print(stopped);
	it.ledger.begin(it.runTemp);
	InstallerCase::handIn(it.run);
	return header + stopped;
}

std::string tidy(Installers& it) {
	for (const auto& [name, value] :
	     {std::pair{L"TEMP", it.persons.temp}, std::pair{L"TMP", it.persons.tmp}}) {
		SetEnvironmentVariableW(name, value && !value->empty() ? value->c_str() : nullptr);
	}
	const std::string left = removeInstallersTemp(it.runTemp);
	it.ledger.end();
	CoUninitialize();
	return left;
}

}  // namespace

// wmain: the arguments in UTF-16, as e2e_test.cpp says.
int wmain(int argc, wchar_t** argv) {
	Installers it;
	return runKit(argc, argv,
	              {"velmora-check-installers-report.txt", "the installers, ",
	               [&it](const std::vector<std::wstring>& arguments) { return prepare(it, arguments); },
	               [&it] { return tidy(it); }});
}
