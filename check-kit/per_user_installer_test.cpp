// The per-user setup program, velmora-setup-VERSION.exe, as a user meets it: it installs,
// upgrades and uninstalls for this user, without elevation, into the user's Programs folder,
// Start menu and Apps and Features, and each case removes what it installed, pass or fail.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "installer_cases.h"
#include "per_user_install.h"
#include "utf8.h"

namespace {

// The Apps and Features entries under root whose value name is text, by key name.
std::set<std::string> entriesWhere(HKEY root, const wchar_t* value, const std::string& text) {
	std::set<std::string> found;
	HKEY keys = nullptr;
	if (RegOpenKeyExW(root, uninstallKeys, 0, KEY_READ, &keys) != ERROR_SUCCESS) {
		return found;
	}
	wchar_t name[256];
	for (DWORD i = 0;; ++i) {
		DWORD length = 256;
		if (RegEnumKeyExW(keys, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
			break;
		}
		if (registryText(root, std::wstring(uninstallKeys) + L"\\" + name, value) == text) {
			found.insert(utf8(name));
		}
	}
	RegCloseKey(keys);
	return found;
}

std::set<std::string> velmoraEntries(HKEY root) { return entriesWhere(root, L"DisplayName", VELMORA_PRODUCT); }

class PerUserInstaller : public InstallerCase, protected PerUserPlaces {
protected:
	void SetUp() override {
		for (const fs::path& path : {installFolder, startMenu, desktop}) {
			if (fs::exists(path)) {
				GTEST_SKIP() << "Velmora is installed for this user already (" << utf8(path)
				             << "): these cases install and remove it, so uninstall it first";
			}
		}
		if (keyExists(HKEY_CURRENT_USER, key)) {
			GTEST_SKIP() << "Velmora is installed for this user already (its Apps and Features entry): these "
			                "cases install and remove it, so uninstall it first";
		}
		owned = true;
		run().ledger->markInstalling("per-user");
	}

	// Uninstalls, then removes whatever is left of what the case made: the machine as found.
	void TearDown() override {
		if (owned && removePerUserInstall(*this)) {
			run().ledger->unmark();
		}
	}

	void install(const Release& release, const std::wstring& switches = L"/S") {
		ASSERT_EQ(runAndWait(release.setup, switches), 0u) << utf8(release.setup) << " " << utf8(switches);
	}

	fs::path launcher() const { return installFolder / "velmora.exe"; }

	Shortcut expectedShortcut() const {
		return {launcher().wstring(), installFolder.wstring(), launcher().wstring(), 0};
	}

	bool owned = false;  // the case may install: nothing of Velmora was there before it
};

TEST_F(PerUserInstaller, InstallsSilentlyWithItsStartMenuShortcutAndAppsAndFeaturesEntry) {
	install(run().newer);

	EXPECT_EQ(namesIn(installFolder), (std::set<std::string>{"uninstall.exe", "velmora.exe"}));
	EXPECT_TRUE(bytesOf(launcher()) == bytesOf(run().kitFolder / "velmora.exe")) << "not the release's launcher";
	EXPECT_EQ(readShortcut(startMenu), expectedShortcut());
	EXPECT_FALSE(fs::exists(desktop)) << "a desktop shortcut that /S alone does not ask for";

	const std::string folder = utf8(installFolder);
	EXPECT_EQ(registryText(HKEY_CURRENT_USER, key, L"DisplayName"), VELMORA_PRODUCT);
	EXPECT_EQ(registryText(HKEY_CURRENT_USER, key, L"DisplayVersion"), run().newer.version);
	EXPECT_EQ(registryText(HKEY_CURRENT_USER, key, L"Publisher"), "Velmora");
	EXPECT_EQ(registryText(HKEY_CURRENT_USER, key, L"DisplayIcon"), utf8(launcher()));
	EXPECT_EQ(registryText(HKEY_CURRENT_USER, key, L"InstallLocation"), folder);
	EXPECT_EQ(registryText(HKEY_CURRENT_USER, key, L"UninstallString"), "\"" + folder + "\\uninstall.exe\"");
	EXPECT_EQ(registryText(HKEY_CURRENT_USER, key, L"QuietUninstallString"),
	          "\"" + folder + "\\uninstall.exe\" /S");
	EXPECT_EQ(registryNumber(HKEY_CURRENT_USER, key, L"NoModify"), 1u);
	EXPECT_EQ(registryNumber(HKEY_CURRENT_USER, key, L"NoRepair"), 1u);
	EXPECT_TRUE(std::regex_match(registryText(HKEY_CURRENT_USER, key, L"URLInfoAbout").value_or(""),
	                             std::regex("https://[^/]+/")));
	// In KiB, rounded up, of the two files installed.
	std::error_code error;
	const std::uintmax_t bytes =
	    fs::file_size(launcher(), error) + fs::file_size(installFolder / "uninstall.exe", error);
	EXPECT_EQ(registryNumber(HKEY_CURRENT_USER, key, L"EstimatedSize"), (bytes + 1023) / 1024);
}

TEST_F(PerUserInstaller, MakesTheDesktopShortcutWhenAskedWithDesktop) {
	install(run().newer, L"/S /desktop");

	EXPECT_EQ(readShortcut(desktop), expectedShortcut());
}

TEST_F(PerUserInstaller, ANewerVersionOverAnOlderLeavesOneEntry) {
	install(run().older);
	ASSERT_EQ(registryText(HKEY_CURRENT_USER, key, L"DisplayVersion"), run().older.version);

	install(run().newer);

	EXPECT_EQ(velmoraEntries(HKEY_CURRENT_USER), std::set<std::string>{VELMORA_PRODUCT});
	EXPECT_EQ(registryText(HKEY_CURRENT_USER, key, L"DisplayVersion"), run().newer.version);
	EXPECT_EQ(namesIn(installFolder), (std::set<std::string>{"uninstall.exe", "velmora.exe"}));
	EXPECT_EQ(readShortcut(startMenu), expectedShortcut());
}

TEST_F(PerUserInstaller, AnOlderVersionOverANewerChangesNothing) {
	install(run().newer);
	const std::string uninstaller = bytesOf(installFolder / "uninstall.exe");

	// 1638, Windows Installer's ERROR_PRODUCT_VERSION: the status the setup gives for it.
	EXPECT_EQ(runAndWait(run().older.setup, L"/S"), 1638u) << "an older setup over a newer install";

	EXPECT_EQ(registryText(HKEY_CURRENT_USER, key, L"DisplayVersion"), run().newer.version);
	EXPECT_TRUE(bytesOf(installFolder / "uninstall.exe") == uninstaller) << "the older uninstaller put in place";
	EXPECT_EQ(velmoraEntries(HKEY_CURRENT_USER), std::set<std::string>{VELMORA_PRODUCT});
	EXPECT_EQ(readShortcut(startMenu), expectedShortcut());
}

TEST_F(PerUserInstaller, UninstallRemovesWhatItMadeAndKeepsTheUsersOwnFile) {
	install(run().newer, L"/S /desktop");
	std::ofstream(installFolder / "notes.txt") << "the user's own";
	// The browser's profile for Velmora, under the temporary folder, is the browser's.
	const fs::path profile = fs::temp_directory_path() / "velmora-profile";
	const bool profileWasThere = fs::exists(profile);
	if (!profileWasThere) {
		fs::create_directories(profile / "Default");
	}

	EXPECT_EQ(uninstall(installFolder, L"/S"), 0u);

	EXPECT_TRUE(fs::is_directory(profile)) << "the uninstaller removed the browser's profile";
	if (!profileWasThere) {
		EXPECT_TRUE(removeIfThere(profile));
	}
	EXPECT_EQ(namesIn(installFolder), std::set<std::string>{"notes.txt"});
	EXPECT_FALSE(fs::exists(startMenu));
	EXPECT_FALSE(fs::exists(desktop));
	EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, key)) << "an Apps and Features entry after the uninstall";
}

TEST_F(PerUserInstaller, UninstallRemovesTheBrowsingDataWhenAskedWithRemovedata) {
	// Every Velmora of the user's, whatever its host, shares the profile, and the uninstaller
	// keeps it while another one stays.
	std::set<std::string> others = entriesWhere(HKEY_CURRENT_USER, L"Publisher", "Velmora");
	others.merge(entriesWhere(HKEY_LOCAL_MACHINE, L"Publisher", "Velmora"));
	if (!others.empty()) {
		GTEST_SKIP() << "another Velmora is installed (its Apps and Features entry " << *others.begin()
		             << "), and shares the browsing data this case removes: uninstall it first";
	}
	install(run().newer);
	const fs::path profile = fs::temp_directory_path() / "velmora-profile";  // the run's own TEMP
	fs::create_directories(profile / "Default");
	std::ofstream(profile / "Default" / "Cookies") << "signed in";

	EXPECT_EQ(uninstall(installFolder, L"/S /removedata"), 0u);

	EXPECT_FALSE(fs::exists(profile)) << "the browsing data stayed, though asked to go";
	EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, key)) << "an Apps and Features entry after the uninstall";
	removeIfThere(profile);
}

}  // namespace
