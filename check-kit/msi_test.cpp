// The per-machine MSI, velmora-VERSION.msi, as an administrator meets it: when this program
// runs elevated, it installs for every user, upgrades, refuses a downgrade with its message,
// keeps the per-user setup from installing beside it, and uninstalls, through msiexec as a person
// would run it; each case removes what it installed, pass or fail.
#include <windows.h>
// after windows.h, which it needs
#include <msi.h>

#include <gtest/gtest.h>

#include <cstring>

#include "description.h"
#include "installer_cases.h"
#include "per_machine_install.h"
#include "per_user_install.h"
#include "utf8.h"

namespace {

// Windows Installer's log as UTF-8: it may be written in UTF-16, with or without a byte-order mark.
std::string readLog(const fs::path& file) {
	std::string text = bytesOf(file);
	if (text.find('\0') == std::string::npos) {
		return text;
	}
	const std::size_t start = text.rfind("\xFF\xFE", 0) == 0 ? 2 : 0;
	std::wstring wide((text.size() - start) / 2, L'\0');
	std::memcpy(wide.data(), text.data() + start, wide.size() * 2);
	return utf8(wide);
}

class PerMachineMsi : public InstallerCase, protected PerMachinePlaces {
protected:
	PerMachineMsi() : PerMachinePlaces(run().newer.msi) {}

	const std::wstring olderProduct = packageProperty(run().older.msi, L"ProductCode");
	const std::wstring newerProduct = packageProperty(run().newer.msi, L"ProductCode");

	void SetUp() override {
		if (!elevated()) {
			GTEST_SKIP()
			    << "the MSI installs for every user of this machine, which needs administrator rights: "
			       "run run.cmd --installers from a Command Prompt opened with \"Run as administrator\"";
		}
		ASSERT_FALSE(upgradeCode.empty()) << "no UpgradeCode in " << utf8(run().newer.msi);
		if (!installedProducts(upgradeCode).empty()) {
			GTEST_SKIP()
			    << "Velmora's MSI is installed on this machine already: these cases install and remove it, "
			       "so uninstall it first";
		}
		for (const fs::path& path : {installFolder, startMenu}) {
			if (fs::exists(path)) {
				GTEST_SKIP() << utf8(path) << " is there already, and these cases would install over it and "
				             << "remove it: uninstall Velmora first";
			}
		}
		owned = true;
		run().ledger->markInstalling("per-machine");
	}

	void TearDown() override {
		if (owned && removePerMachineInstall(*this)) {
			run().ledger->unmark();
		}
	}

	static std::wstring quoted(const fs::path& path) { return L"\"" + path.wstring() + L"\""; }

	void install(const Release& release) {
		ASSERT_EQ(msiexec(L"/i " + quoted(release.msi) + L" /qn"), 0u) << utf8(release.msi);
	}

	static std::wstring entryKey(const std::wstring& product) {
		return std::wstring(uninstallKeys) + L"\\" + product;
	}

	bool owned = false;
};

TEST_F(PerMachineMsi, InstallsSilentlyForEveryUserWithItsAppsAndFeaturesEntry) {
	install(run().newer);

	EXPECT_EQ(installedProducts(upgradeCode), std::set<std::wstring>{newerProduct});
	EXPECT_EQ(namesIn(installFolder), std::set<std::string>{"velmora.exe"});
	EXPECT_TRUE(bytesOf(installFolder / "velmora.exe") == bytesOf(run().kitFolder / "velmora.exe"))
	    << "not the release's launcher";
	const std::wstring key = entryKey(newerProduct);
	EXPECT_EQ(registryText(HKEY_LOCAL_MACHINE, key, L"DisplayName"), VELMORA_PRODUCT);
	EXPECT_EQ(registryText(HKEY_LOCAL_MACHINE, key, L"DisplayVersion"), run().newer.version);
	EXPECT_EQ(registryText(HKEY_LOCAL_MACHINE, key, L"Publisher"), "Velmora");
	EXPECT_EQ(registryText(HKEY_LOCAL_MACHINE, key, L"InstallLocation"), utf8(installFolder) + "\\");
	EXPECT_EQ(registryNumber(HKEY_LOCAL_MACHINE, key, L"NoModify"), 1u);
	EXPECT_EQ(registryNumber(HKEY_LOCAL_MACHINE, key, L"NoRepair"), 1u);
	// Apps and Features takes an MSI product's icon from the product's registration.
	wchar_t icon[MAX_PATH];
	DWORD length = MAX_PATH;
	ASSERT_EQ(MsiGetProductInfoW(newerProduct.c_str(), L"ProductIcon",  // INSTALLPROPERTY_PRODUCTICON
	                             icon, &length),
	          ERROR_SUCCESS);
	EXPECT_TRUE(fs::exists(comparable(icon))) << "the entry's icon is missing: " << utf8(icon);
	EXPECT_EQ(readShortcut(startMenu), (Shortcut{(installFolder / "velmora.exe").wstring(),
	                                             installFolder.wstring() + L"\\", icon, 0}));
}

TEST_F(PerMachineMsi, ANewerVersionReplacesTheOlder) {
	install(run().older);
	ASSERT_EQ(registryText(HKEY_LOCAL_MACHINE, entryKey(olderProduct), L"DisplayVersion"), run().older.version);

	install(run().newer);

	EXPECT_EQ(installedProducts(upgradeCode), std::set<std::wstring>{newerProduct});
	EXPECT_EQ(registryText(HKEY_LOCAL_MACHINE, entryKey(newerProduct), L"DisplayVersion"), run().newer.version);
	EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, entryKey(olderProduct))) << "the older version's entry stayed";
	EXPECT_EQ(namesIn(installFolder), std::set<std::string>{"velmora.exe"});
}

TEST_F(PerMachineMsi, AnOlderVersionOverANewerIsRefusedWithItsMessage) {
	install(run().newer);
	const fs::path log = fs::temp_directory_path() / "velmora-check-downgrade.log";

	const std::optional<DWORD> status = msiexec(L"/i " + quoted(run().older.msi) + L" /qn /l*v " + quoted(log));

	EXPECT_EQ(status, 1603u);  // ERROR_INSTALL_FAILURE
	EXPECT_EQ(installedProducts(upgradeCode), std::set<std::wstring>{newerProduct});
	EXPECT_TRUE(fs::exists(installFolder / "velmora.exe"));
	// What Windows shows, and logs, when a person runs the older package. Wine's Windows
	// Installer logs no message at /qn.
	const std::string message = "A newer version of Velmora is already installed.";
	if (!underWine()) {
		EXPECT_NE(readLog(log).find(message), std::string::npos)
		    << "the log " << utf8(log) << " lacks: " << message;
	}
	std::error_code ignored;
	fs::remove(log, ignored);
}

TEST_F(PerMachineMsi, TheSetupOverItInstallsNothingForTheUser) {
	install(run().newer);
	const PerUserPlaces user;

	// 3: the status the setup gives where the MSI has installed Velmora for every user.
	EXPECT_EQ(runAndWait(run().newer.setup, L"/S"), 3u) << "the setup over the MSI's install";

	const bool installedForUser = fs::exists(user.installFolder) || keyExists(HKEY_CURRENT_USER, user.key);
	EXPECT_FALSE(installedForUser) << "a per-user install beside the MSI's";
	if (installedForUser) {
		EXPECT_TRUE(removePerUserInstall(user));
	}
}

TEST_F(PerMachineMsi, UninstallRemovesTheProgramItsShortcutAndItsEntry) {
	install(run().newer);

	EXPECT_EQ(msiexec(L"/x " + newerProduct + L" /qn"), 0u);

	EXPECT_TRUE(installedProducts(upgradeCode).empty());
	EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, entryKey(newerProduct)));
	EXPECT_FALSE(fs::exists(startMenu));
	EXPECT_FALSE(fs::exists(installFolder)) << "the program's folder stayed, though nothing else was in it";
}

}  // namespace
