// What the installers' cases read of an install, and how they run an installer: the shell's
// folders and shortcuts, Apps and Features, the files a folder holds, and whether this program
// is elevated. The cases share it with the code that removes an install (per_user_install.h,
// per_machine_install.h).
#pragma once

#include <windows.h>
// after windows.h, which it needs
#include <shlobj.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "win32.h"

namespace fs = std::filesystem;

// Runs a program and waits until it and everything it started have ended. Its exit status, or
// nothing when it could not start or did not end (a failure of the case, saying which). The
// bound is one that only a hang reaches.
std::optional<DWORD> runAndWait(const fs::path& program, const std::wstring& arguments);

fs::path knownFolder(REFKNOWNFOLDERID id);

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
