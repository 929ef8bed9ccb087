// Where the per-user setup program, velmora-setup-VERSION.exe, puts Velmora, how its
// uninstaller is run for its real status, and the removal of whatever there is of it: what its
// cases (per_user_installer_test.cpp) and the undoing of a stopped run (stopped_run.cpp) share.
#pragma once

#include <optional>
#include <string>

#include <windows.h>
// after windows.h, which it needs
#include <knownfolders.h>

#include "installed_state.h"

struct PerUserPlaces {
	fs::path installFolder = knownFolder(FOLDERID_LocalAppData) / "Programs" / VELMORA_PRODUCT;
	fs::path startMenu = knownFolder(FOLDERID_Programs) / VELMORA_PRODUCT ".lnk";
	fs::path desktop = knownFolder(FOLDERID_Desktop) / VELMORA_PRODUCT ".lnk";
	std::wstring key = std::wstring(uninstallKeys) + L"\\" VELMORA_PRODUCT;
};

// Runs the uninstaller in installFolder with switches, and gives its own exit status. Started
// as Apps and Features starts it, an NSIS uninstaller copies itself to TEMP, starts the copy
// with _?=<its folder> and ends at once with 0, whatever the copy then does. Here the copy is
// made in the run's own TEMP and started the same way, and its status is the uninstall's.
// https://nsis.sourceforge.io/Docs/Chapter3.html#installerusageuninstaller
std::optional<DWORD> uninstall(const fs::path& installFolder, const std::wstring& switches);

// Uninstalls, then removes whatever is left of it; true when nothing is. The uninstaller is
// given its chance, no more, started as Apps and Features starts it (the job waits for its
// copy): a run stopped half-way may have left half of one, and the cases that uninstall check
// it.
bool removePerUserInstall(const PerUserPlaces& at);
