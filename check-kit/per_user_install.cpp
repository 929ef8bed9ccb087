#include "per_user_install.h"

#include <gtest/gtest.h>

#include "job.h"
#include "utf8.h"

std::optional<DWORD> uninstall(const fs::path& installFolder, const std::wstring& switches) {
	const fs::path copy = fs::temp_directory_path() / "velmora-uninstall.exe";
	std::error_code error;
	if (!fs::copy_file(installFolder / "uninstall.exe", copy, fs::copy_options::overwrite_existing, error)) {
		ADD_FAILURE() << "cannot copy the uninstaller to " << utf8(copy) << ": " << error.message();
		return std::nullopt;
	}
	// _?= comes last, its folder unquoted, whatever spaces it holds.
	const std::optional<DWORD> status = runAndWait(copy, switches + L" _?=" + installFolder.wstring());
	removeIfThere(copy);
	return status;
}

bool removePerUserInstall(const PerUserPlaces& at) {
	const fs::path uninstaller = at.installFolder / "uninstall.exe";
	if (fs::exists(uninstaller)) {
		runInJob(uninstaller.wstring(), L"\"" + uninstaller.wstring() + L"\" /S", nullptr, nullptr, 600000);
	}
	RegDeleteTreeW(HKEY_CURRENT_USER, at.key.c_str());
	const bool files = removeEachThere({at.installFolder, at.startMenu, at.desktop});
	return files && !keyExists(HKEY_CURRENT_USER, at.key);
}
