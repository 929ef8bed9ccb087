// The installers' run itself: the two releases in the kit's folder, a TEMP of the run's own,
// the marker of what a run has installed, so that a run stopped half-way is undone by the next,
// and the restart-time renames that the uninstaller asks for in that TEMP. The cases are in
// per_user_installer_test.cpp and msi_test.cpp.
// Arguments: the kit's folder, which holds velmora.exe and, for two versions, the release's
// velmora-setup-VERSION.exe and velmora-VERSION.msi; --pause-if-alone as for e2e_tests.
#include <windows.h>
// after windows.h, which it needs
#include <knownfolders.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <vector>

#include "installers.h"
#include "report.h"
#include "utf8.h"

namespace {

// A run stopped half-way.
// The marker says what a run has made that it must take away again: its own TEMP, written when
// the run starts, and which installer a case is installing, before it installs. A case takes its
// line away once it has removed what it installed, and the run takes the marker away at its end.
// A run stopped in between (Ctrl+C, the window closed, the machine switched off) leaves the
// marker, and the next run removes what it names before any case, rather than skipping as if
// the person had installed Velmora.

fs::path marker() { return knownFolder(FOLDERID_LocalAppData) / "velmora-check-installing.txt"; }

fs::path runTemp;            // this run's own TEMP (main)
std::string stillInstalled;  // what a stopped run left installed that this one cannot remove

void writeMarker(const std::string& installing) {
	std::ofstream out(marker(), std::ios::binary | std::ios::trunc);
	const std::u8string temp = runTemp.u8string();
	out << "temp " << std::string(temp.begin(), temp.end()) << "\n";
	for (const std::string& installer : {stillInstalled, installing}) {
		if (!installer.empty()) {
			out << "installing " << installer << "\n";
		}
	}
}

struct Marked {
	std::string temp;
	std::vector<std::string> installing;
};

Marked readMarker() {
	Marked marked;
	std::ifstream in(marker(), std::ios::binary);
	for (std::string line; std::getline(in, line);) {
		if (line.starts_with("temp ")) {
			marked.temp = line.substr(5);
		} else if (line.starts_with("installing ")) {
			marked.installing.push_back(line.substr(11));
		}
	}
	return marked;
}

// The NSIS uninstaller runs a copy of itself from TEMP and, elevated, has it deleted at the
// next restart (MoveFileEx's MOVEFILE_DELAY_UNTIL_REBOOT), which Windows keeps in
// PendingFileRenameOperations, or in PendingFileRenameOperations2 when the first is taken, and
// then reports as a restart pending. Each is pairs of strings, a file and where it goes (empty:
// deleted); recent builds write a file as "*1\??\C:\...", older ones as "\??\C:\...". The
// cases' own TEMP is removed at the end, so its entries go too; nothing else is touched.
// https://learn.microsoft.com/en-us/windows/win32/api/winbase/nf-winbase-movefileexw
bool liesIn(const std::wstring& file, const std::wstring& prefix) {
	std::size_t start = 0;
	if (file.starts_with(L"*")) {  // a flag: "*" and digits
		start = file.find(L'\\');
		if (start == std::wstring::npos) {
			return false;
		}
	}
	return file.size() - start >= prefix.size() && _wcsnicmp(file.c_str() + start, prefix.c_str(), prefix.size()) == 0;
}

void forgetPendingRenamesUnder(const fs::path& folder, const wchar_t* name) {
	constexpr const wchar_t* key = LR"(SYSTEM\CurrentControlSet\Control\Session Manager)";
	HKEY opened = nullptr;
	if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &opened) != ERROR_SUCCESS) {
		return;
	}
	// The value as stored, read whole: a file to delete is followed by an empty string, so the
	// terminators are part of the pairs and are kept as they are.
	DWORD type = 0;
	DWORD size = 0;
	std::wstring data;
	if (RegQueryValueExW(opened, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_MULTI_SZ) {
		data.resize(size / sizeof(wchar_t));
		if (RegQueryValueExW(opened, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size) !=
		    ERROR_SUCCESS) {
			data.clear();
		}
		data.resize(size / sizeof(wchar_t));
	}
	std::vector<std::wstring> strings;  // each with its terminator, when it has one
	for (std::size_t at = 0; at < data.size();) {
		const std::size_t end = std::min(data.find(L'\0', at), data.size() - 1);
		strings.push_back(data.substr(at, end - at + 1));
		at = end + 1;
	}
	const std::wstring prefix = L"\\??\\" + folder.wstring() + L"\\";
	std::wstring kept;
	bool dropped = false;
	for (std::size_t i = 0; i < strings.size(); ++i) {
		if (i % 2 == 0 && i + 1 < strings.size() && liesIn(strings[i], prefix)) {
			dropped = true;
			++i;  // and where it goes
		} else {
			kept += strings[i];
		}
	}
	if (dropped && kept.find_first_not_of(L'\0') == std::wstring::npos) {
		RegDeleteValueW(opened, name);
	} else if (dropped) {
		RegSetValueExW(opened, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(kept.data()),
		               static_cast<DWORD>(kept.size() * sizeof(wchar_t)));
	}
	RegCloseKey(opened);
}

// Removes a run's own TEMP, with the restart-time deletions asked for in it; empty when it is
// gone, else a line saying what stays.
std::string removeRunTemp(const fs::path& folder) {
	for (const wchar_t* name : {L"PendingFileRenameOperations", L"PendingFileRenameOperations2"}) {
		forgetPendingRenamesUnder(folder, name);
	}
	return removeFolder(folder);
}

// What a run stopped half-way left (its marker says what), removed before any case; a line for
// the report, or none when no run was stopped.
std::string removeWhatAStoppedRunLeft() {
	const Marked stopped = readMarker();
	std::string said;
	if (!stopped.temp.empty()) {
		// Its own TEMP, by the name this program gives one, and nothing else.
		const fs::path folder(std::u8string(stopped.temp.begin(), stopped.temp.end()));
		const std::string left =
		    folder.filename().string().starts_with("velmora-check-installers-") ? removeRunTemp(folder) : "";
		said = left.empty() ? "A run stopped half-way had left its folder under TEMP: removed it first\n"
		                    : "A run stopped half-way had left its folder under TEMP, and it " + left;
	}
	for (const std::string& installer : stopped.installing) {
		const bool machine = installer == "per-machine";
		if (machine && !elevated()) {
			stillInstalled = installer;
			said += "A run stopped half-way left Velmora's MSI installed, which needs administrator rights to "
			        "remove: run run.cmd --installers from a Command Prompt opened with \"Run as administrator\"\n";
		} else if (!(machine ? removePerMachineInstall() : removePerUserInstall())) {
			stillInstalled = installer;
			said += "A run stopped half-way left Velmora installed (" + installer + "), and it cannot be removed\n";
		} else {
			said += "A run stopped half-way had left Velmora installed (" + installer + "): removed it first\n";
		}
	}
	return said;
}

bool findReleases(const fs::path& folder) {
	std::vector<Release> found;
	const std::regex name(R"(velmora-setup-(\d+)\.(\d+)\.(\d+)\.exe)");
	std::error_code error;
	for (const auto& entry : fs::directory_iterator(folder, error)) {
		const std::string file = utf8(entry.path().filename());
		std::smatch match;
		if (std::regex_match(file, match, name)) {
			Release release;
			release.number = {std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3])};
			release.version = match[1].str() + "." + match[2].str() + "." + match[3].str();
			release.setup = entry.path();
			release.msi = folder / pathFromUtf8("velmora-" + release.version + ".msi");
			if (fs::exists(release.msi)) {
				found.push_back(release);
			}
		}
	}
	if (found.size() != 2 || found[0].number == found[1].number) {
		return false;
	}
	std::sort(found.begin(), found.end(),
	          [](const Release& a, const Release& b) { return a.number < b.number; });
	older = found[0];
	newer = found[1];
	return true;
}

}  // namespace

void markInstalling(const char* installer) { writeMarker(installer); }

void unmark() { writeMarker(""); }

// wmain: the arguments in UTF-16, as e2e_test.cpp says.
int wmain(int argc, wchar_t** argv) {
	const Utf8Console console;
	::testing::InitGoogleTest(&argc, argv);
	bool pauseIfAlone = false;
	std::vector<std::wstring> folders;
	for (int i = 1; i < argc; ++i) {
		if (std::wstring(argv[i]) == L"--pause-if-alone") {
			pauseIfAlone = true;
		} else {
			folders.push_back(argv[i]);
		}
	}
	if (folders.size() != 1) {
		std::fprintf(stderr, "usage: installer_tests [GoogleTest options] KIT_FOLDER [--pause-if-alone]\n");
		return 2;
	}
	kitFolder = fs::path(folders[0]).lexically_normal();  // run.cmd passes "C:\\kit\\."
	if (!findReleases(kitFolder)) {
		std::fprintf(
		    stderr,
		    "installer_tests: %s does not hold velmora-setup-VERSION.exe and velmora-VERSION.msi for two "
		    "versions, as the release's check kit does\n",
		    utf8(kitFolder).c_str());
		return 2;
	}
	CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // for the shell's shortcut reader
	const char* const wine = wineVersion();
	const std::string where = wine == nullptr ? "on Windows" : std::string("under Wine ") + wine;
	std::string header = "Velmora check kit " VELMORA_VERSION ", the installers, " + where + "\n" +
	                     describeWindows() + "\nElevated: " + (elevated() ? "yes" : "no, so no MSI case") +
	                     "\n";
	for (const Release* release : {&newer, &older}) {
		for (const fs::path& file : {release->setup, release->msi}) {
			header += "Installer: " + utf8(file.filename()) + ", " + describeFile(file) + "\n";
		}
	}
	std::printf("velmora installer checks of %s and %s, %s\n", newer.version.c_str(), older.version.c_str(),
	            where.c_str());
	auto* report = new ReportListener;  // GoogleTest owns it
	::testing::UnitTest::GetInstance()->listeners().Append(report);
	// A TEMP of the cases' own, for everything the installers and the cases put there (the
	// uninstaller's copy of itself, the browser profile the uninstall case makes, Windows
	// Installer's log), so that the person's own, their browser profile included, is never
	// touched; removed at the end, when everything the cases started has ended.
	const fs::path scratch = makeRunFolder("velmora-check-installers");
	std::wstring personsTemp(32767, L'\0'), personsTmp(32767, L'\0');
	personsTemp.resize(GetEnvironmentVariableW(L"TEMP", personsTemp.data(), 32767));
	personsTmp.resize(GetEnvironmentVariableW(L"TMP", personsTmp.data(), 32767));
	if (scratch.empty()) {
		std::fprintf(stderr, "installer_tests: cannot make a folder under %s\n",
		             utf8(fs::temp_directory_path()).c_str());
		return 2;
	}
	SetEnvironmentVariableW(L"TEMP", scratch.c_str());
	SetEnvironmentVariableW(L"TMP", scratch.c_str());
	const std::string stopped = removeWhatAStoppedRunLeft();
	print(stopped);
	header += stopped;
	runTemp = scratch;
	unmark();

	// GoogleTest's own status, besides the report's counts: it also fails for what no case shows.
	const int status = RUN_ALL_TESTS();

	SetEnvironmentVariableW(L"TEMP", personsTemp.empty() ? nullptr : personsTemp.c_str());
	SetEnvironmentVariableW(L"TMP", personsTmp.empty() ? nullptr : personsTmp.c_str());
	const std::string left = removeRunTemp(scratch);
	print(left);
	header += left;
	// The marker stays while something named in it is still there, for the next run.
	if (!fs::exists(scratch) && readMarker().installing.empty()) {
		std::error_code ignored;
		fs::remove(marker(), ignored);
	}
	const int counted = endRun(header, *report, "velmora-check-installers-report.txt", pauseIfAlone);
	CoUninitialize();
	return status != 0 || counted != 0 ? 1 : 0;
}

