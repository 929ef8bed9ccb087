// What the installers' cases share (installer_tests.exe): the two releases in the kit, running
// a program to its end, and reading what an install leaves in the registry, the file system
// and the shell. The cases are per_user_installer_test.cpp (the setup program, for this user)
// and msi_test.cpp (the MSI, for the machine); installer_run.cpp holds the run's own
// housekeeping (its TEMP, the marker of what it installs, restart-time renames) and main.
#pragma once

#include <windows.h>
// after windows.h, which it needs
#include <shlobj.h>

#include <array>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <set>
#include <string>

namespace fs = std::filesystem;

struct Release {
	std::array<int, 3> number{};
	std::string version;  // as in the files' names, "1.2.3"
	fs::path setup, msi;
};

extern fs::path kitFolder;
extern Release older, newer;  // the two versions in the kit, found by main

// Runs a program and waits until it and everything it started have ended. Its exit status, or
// nothing when it could not start or did not end (a failure of the case, saying which). The
// bound is one that only a hang reaches.
std::optional<DWORD> runAndWait(const fs::path& program, const std::wstring& arguments);

fs::path knownFolder(REFKNOWNFOLDERID id);
fs::path systemFolder();

std::optional<std::string> registryText(HKEY root, const std::wstring& key, const wchar_t* name);
std::optional<DWORD> registryNumber(HKEY root, const std::wstring& key, const wchar_t* name);
bool keyExists(HKEY root, const std::wstring& key);

inline constexpr const wchar_t* uninstallKeys = LR"(Software\Microsoft\Windows\CurrentVersion\Uninstall)";

// A path as Windows resolves it: environment strings expanded, in lower case, since Windows
// compares paths without case, and a folder without its closing backslash. Shortcuts may hold
// either form.
std::wstring comparable(const std::wstring& path);

struct Shortcut {
	std::wstring target, workingFolder, icon;
	int iconIndex = -1;

	bool operator==(const Shortcut& other) const {
		return comparable(target) == comparable(other.target) &&
		       comparable(workingFolder) == comparable(other.workingFolder) &&
		       comparable(icon) == comparable(other.icon) && iconIndex == other.iconIndex;
	}
};

std::ostream& operator<<(std::ostream& out, const Shortcut& link);

// What a shortcut holds, as the shell reads it, or nothing when there is none.
std::optional<Shortcut> readShortcut(const fs::path& file);

std::set<std::string> namesIn(const fs::path& folder);
std::string bytesOf(const fs::path& file);

// Removes what a case left, when it is there, and says whether anything remains.
bool removeIfThere(const fs::path& path);
// Removes each, when it is there, naming any that stays; true when none does.
bool removeEachThere(std::initializer_list<fs::path> paths);

// Whether this program runs with the administrator's full token.
bool elevated();

// installer_run.cpp: the marker of what a case installs, written before it installs and taken
// back once it has removed what it installed.
void markInstalling(const char* installer);
void unmark();

// Uninstall whatever is there of each install, then remove what is left of it; true when
// nothing is. per_user_installer_test.cpp and msi_test.cpp.
bool removePerUserInstall();
bool removePerMachineInstall();
