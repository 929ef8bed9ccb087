// Where the per-machine MSI, velmora-VERSION.msi, puts Velmora, how msiexec is run, what
// Windows Installer says is installed, and the removal of whatever there is of it: what its
// cases (msi_test.cpp) and the undoing of a stopped run (stopped_run.cpp) share.
#pragma once

#include <windows.h>
// after windows.h, which it needs
#include <knownfolders.h>

#include <optional>
#include <set>
#include <string>

#include "description.h"
#include "installed_state.h"

// A property of the package's Property table, e.g. its ProductCode.
std::wstring packageProperty(const fs::path& msi, const std::wstring& name);

// The installed products of the same UpgradeCode, that is every version of Velmora's MSI.
std::set<std::wstring> installedProducts(const std::wstring& upgradeCode);

// msiexec, with MSIFASTINSTALL=1 so that Windows makes no System Restore point for each case;
// when another installation is under way (1618, ERROR_INSTALL_ALREADY_RUNNING, which Windows
// Update's may be) it tries again, for ten minutes at most.
// https://learn.microsoft.com/en-us/windows/win32/msi/msifastinstall
std::optional<DWORD> msiexec(const std::wstring& arguments);

// Where the MSI puts Velmora, and the code its every version shares, read from a release's MSI.
struct PerMachinePlaces {
	explicit PerMachinePlaces(const fs::path& msi) : upgradeCode(packageProperty(msi, L"UpgradeCode")) {}

	std::wstring upgradeCode;
	fs::path installFolder = knownFolder(FOLDERID_ProgramFiles) / VELMORA_PRODUCT;
	// Windows puts a per-machine shortcut in the all-users Start menu; Wine's Windows Installer
	// resolves that folder to the user's own.
	fs::path startMenu =
	    knownFolder(underWine() ? FOLDERID_Programs : FOLDERID_CommonPrograms) / VELMORA_PRODUCT ".lnk";
};

// Uninstalls every version of the MSI, then removes whatever is left of it; true when nothing is.
bool removePerMachineInstall(const PerMachinePlaces& at);
