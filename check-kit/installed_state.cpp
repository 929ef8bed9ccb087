/*
 * Runs an installer to its end and reads back what it left on disk and in shortcuts, for cases to
 * compare with what they expect. When a program cannot run or a shortcut cannot be read, the case
 * is failed through GoogleTest but the function still returns, so the caller must check the
 * result. COM has to be initialised on the calling thread before a shortcut is read.
 */
#include "installed_state.h"

#include <windows.h>
// after windows.h, which they need
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "job.h"
#include "utf8.h"

std::optional<DWORD> runAndWait(const fs::path& program, const std::wstring& arguments) {
	// The quoted path comes first in the command line, so a folder with spaces stays one argument.
	const JobRun run =
	    runInJob(program.wstring(), L"\"" + program.wstring() + L"\" " + arguments, nullptr, nullptr, 600000);
	if (!run.failedCall.empty()) {
		ADD_FAILURE() << "cannot run " << utf8(program) << ": " << describeFailure(run);
		return std::nullopt;
	}
	// Both are needed: a program may exit while something it started still runs.
	if (!run.ended || !run.emptied) {
		ADD_FAILURE() << utf8(program) << " did not end within ten minutes";
		return std::nullopt;
	}
	return run.exitCode;
}

fs::path knownFolder(REFKNOWNFOLDERID id) {
	wchar_t* path = nullptr;
	fs::path folder;
	if (SHGetKnownFolderPath(id, 0, nullptr, &path) == S_OK) {
		folder = path;
	}
	// Freed on failure too, where null is harmless; the folder is then empty.
	CoTaskMemFree(path);
	return folder;
}

std::wstring comparable(const std::wstring& path) {
	wchar_t expanded[MAX_PATH * 2];
	const DWORD length = ExpandEnvironmentStringsW(path.c_str(), expanded, MAX_PATH * 2);
	// The length counts the terminator: 0 is a failure and over 520 did not fit, and either way
	// the path is used unexpanded.
	std::wstring text = length == 0 || length > MAX_PATH * 2 ? path : std::wstring(expanded);
	CharLowerW(text.data());
	// A drive's root keeps its backslash: "c:\" has 3 characters, while "c:\kit\" becomes
	// "c:\kit".
	if (text.size() > 3 && text.back() == L'\\') {
		text.pop_back();
	}
	return text;
}

std::ostream& operator<<(std::ostream& out, const Shortcut& link) {
	return out << "target " << utf8(link.target) << ", in " << utf8(link.workingFolder) << ", icon "
	           << utf8(link.icon) << "," << link.iconIndex;
}

// https://learn.microsoft.com/en-us/windows/win32/shell/links
std::optional<Shortcut> readShortcut(const fs::path& file) {
	if (!fs::exists(file)) {
		return std::nullopt;
	}
	IShellLinkW* link = nullptr;
	if (CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
	                     reinterpret_cast<void**>(&link)) != S_OK) {
		ADD_FAILURE() << "no shell link object to read " << utf8(file);
		return std::nullopt;
	}
	Shortcut shortcut;
	IPersistFile* persist = nullptr;
	if (link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)) == S_OK &&
	    persist->Load(file.c_str(), STGM_READ) == S_OK) {
		wchar_t text[MAX_PATH];
		// The raw path keeps its environment strings, which comparable() expands later.
		if (link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH) == S_OK) shortcut.target = text;
		if (link->GetWorkingDirectory(text, MAX_PATH) == S_OK) shortcut.workingFolder = text;
		if (link->GetIconLocation(text, MAX_PATH, &shortcut.iconIndex) == S_OK) shortcut.icon = text;
	} else {
		ADD_FAILURE() << "cannot read the shortcut " << utf8(file);
	}
	if (persist != nullptr) persist->Release();
	link->Release();
	return shortcut;
}

std::set<std::string> namesIn(const fs::path& folder) {
	std::set<std::string> names;
	std::error_code error;
	// With the error code, a folder that cannot be opened gives an empty set instead of throwing.
	for (const auto& entry : fs::directory_iterator(folder, error)) {
		names.insert(utf8(entry.path().filename()));
	}
	return names;
}

std::string bytesOf(const fs::path& file) {
	std::ifstream in(file, std::ios::binary);
	return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool removeIfThere(const fs::path& path) {
	std::error_code error;
	fs::remove_all(path, error);
	// A path that was never there counts as removed.
	return !fs::exists(path);
}

bool removeEachThere(std::initializer_list<fs::path> paths) {
	bool removed = true;
	for (const fs::path& path : paths) {
		const bool gone = removeIfThere(path);
		EXPECT_TRUE(gone) << "cannot remove " << utf8(path);
		// Removal comes before this test, so one failure does not stop the later paths.
		removed = removed && gone;
	}
	return removed;
}

bool elevated() {
	HANDLE token = nullptr;
	if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
		return false;
	}
	const Handle owned(token);
	TOKEN_ELEVATION elevation{};
	DWORD size = 0;
	// A failed query counts as not elevated.
	return GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) &&
	       elevation.TokenIsElevated != 0;
}
