// The per-machine MSI, velmora-VERSION.msi, as an administrator meets it: when this program
// runs elevated, it installs for every user, upgrades, refuses a downgrade with its message and
// uninstalls, through msiexec as a person would run it; each case removes what it installed,
// pass or fail.
#include <windows.h>
// after windows.h, which they need
#include <knownfolders.h>
#include <msi.h>
#include <msiquery.h>

#include <gtest/gtest.h>

#include <cstring>

#include "installers.h"
#include "report.h"
#include "utf8.h"

namespace {

// A Windows Installer handle, closed when it goes out of scope.
struct MsiHandle {
	MSIHANDLE handle = 0;
	MsiHandle() = default;
	MsiHandle(const MsiHandle&) = delete;
	MsiHandle& operator=(const MsiHandle&) = delete;
	~MsiHandle() {
		if (handle != 0) {
			MsiCloseHandle(handle);
		}
	}
};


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


// MSIDBOPEN_READONLY, which msiquery.h spells with the narrow TEXT type whatever the W function.
const wchar_t* const readOnly = nullptr;

// A property of the package's Property table, e.g. its ProductCode.
std::wstring packageProperty(const fs::path& msi, const std::wstring& name) {
	MsiHandle database, view, record;
	if (MsiOpenDatabaseW(msi.c_str(), readOnly, &database.handle) != ERROR_SUCCESS) {
		ADD_FAILURE() << "cannot open " << utf8(msi);
		return L"";
	}
	const std::wstring query = L"SELECT `Value` FROM `Property` WHERE `Property` = '" + name + L"'";
	wchar_t value[256];
	DWORD length = 256;
	if (MsiDatabaseOpenViewW(database.handle, query.c_str(), &view.handle) != ERROR_SUCCESS ||
	    MsiViewExecute(view.handle, 0) != ERROR_SUCCESS ||
	    MsiViewFetch(view.handle, &record.handle) != ERROR_SUCCESS ||
	    MsiRecordGetStringW(record.handle, 1, value, &length) != ERROR_SUCCESS) {
		return L"";
	}
	return value;
}

// The installed products of the same UpgradeCode, that is every version of Velmora's MSI.
std::set<std::wstring> installedProducts(const std::wstring& upgradeCode) {
	std::set<std::wstring> products;
	wchar_t code[39];
	for (DWORD i = 0; MsiEnumRelatedProductsW(upgradeCode.c_str(), 0, i, code) == ERROR_SUCCESS; ++i) {
		products.insert(code);
	}
	return products;
}

// msiexec, with MSIFASTINSTALL=1 so that Windows makes no System Restore point for each case;
// when another installation is under way (1618, ERROR_INSTALL_ALREADY_RUNNING, which Windows
// Update's may be) it tries again, for ten minutes at most.
// https://learn.microsoft.com/en-us/windows/win32/msi/msifastinstall
std::optional<DWORD> msiexec(const std::wstring& arguments) {
	const ULONGLONG giveUp = GetTickCount64() + 600000;
	for (;;) {
		const std::optional<DWORD> status = runAndWait(systemFolder() / "msiexec.exe", arguments + L" MSIFASTINSTALL=1");
		if (status != ERROR_INSTALL_ALREADY_RUNNING || GetTickCount64() > giveUp) {
			return status;
		}
		Sleep(5000);
	}
}

// Where the MSI puts Velmora, and the code its every version shares.
struct PerMachinePlaces {
	std::wstring upgradeCode = packageProperty(newer.msi, L"UpgradeCode");
	fs::path installFolder = knownFolder(FOLDERID_ProgramFiles) / "Velmora";
	// Windows puts a per-machine shortcut in the all-users Start menu; Wine's Windows Installer
	// resolves that folder to the user's own.
	fs::path startMenu = knownFolder(underWine() ? FOLDERID_Programs : FOLDERID_CommonPrograms) / "Velmora.lnk";
};

// Uninstalls every version of the MSI, then removes whatever is left of it; true when nothing is.
bool removePerMachineInstall(const PerMachinePlaces& at) {
	for (const std::wstring& product : installedProducts(at.upgradeCode)) {
		msiexec(L"/x " + product + L" /qn");
	}
	const bool uninstalled = installedProducts(at.upgradeCode).empty();
	EXPECT_TRUE(uninstalled) << "an MSI of Velmora that would not uninstall";
	const bool files = removeEachThere({at.installFolder, at.startMenu});
	return uninstalled && files;
}

class PerMachineMsi : public ::testing::Test, protected PerMachinePlaces {
protected:
	const std::wstring olderProduct = packageProperty(older.msi, L"ProductCode");
	const std::wstring newerProduct = packageProperty(newer.msi, L"ProductCode");

	void SetUp() override {
		if (!elevated()) {
			GTEST_SKIP()
			    << "the MSI installs for every user of this machine, which needs administrator rights: "
			       "run run.cmd --installers from a Command Prompt opened with \"Run as administrator\"";
		}
		ASSERT_FALSE(upgradeCode.empty()) << "no UpgradeCode in " << utf8(newer.msi);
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
		markInstalling("per-machine");
	}

	void TearDown() override {
		if (owned && removePerMachineInstall(*this)) {
			unmark();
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
	install(newer);

	EXPECT_EQ(installedProducts(upgradeCode), std::set<std::wstring>{newerProduct});
	EXPECT_EQ(namesIn(installFolder), std::set<std::string>{"velmora.exe"});
	EXPECT_TRUE(bytesOf(installFolder / "velmora.exe") == bytesOf(kitFolder / "velmora.exe"))
	    << "not the release's launcher";
	const std::wstring key = entryKey(newerProduct);
	EXPECT_EQ(registryText(HKEY_LOCAL_MACHINE, key, L"DisplayName"), "Velmora");
	EXPECT_EQ(registryText(HKEY_LOCAL_MACHINE, key, L"DisplayVersion"), newer.version);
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
	install(older);
	ASSERT_EQ(registryText(HKEY_LOCAL_MACHINE, entryKey(olderProduct), L"DisplayVersion"), older.version);

	install(newer);

	EXPECT_EQ(installedProducts(upgradeCode), std::set<std::wstring>{newerProduct});
	EXPECT_EQ(registryText(HKEY_LOCAL_MACHINE, entryKey(newerProduct), L"DisplayVersion"), newer.version);
	EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, entryKey(olderProduct))) << "the older version's entry stayed";
	EXPECT_EQ(namesIn(installFolder), std::set<std::string>{"velmora.exe"});
}

TEST_F(PerMachineMsi, AnOlderVersionOverANewerIsRefusedWithItsMessage) {
	install(newer);
	const fs::path log = fs::temp_directory_path() / "velmora-check-downgrade.log";

	const std::optional<DWORD> status = msiexec(L"/i " + quoted(older.msi) + L" /qn /l*v " + quoted(log));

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

TEST_F(PerMachineMsi, UninstallRemovesTheProgramItsShortcutAndItsEntry) {
	install(newer);

	EXPECT_EQ(msiexec(L"/x " + newerProduct + L" /qn"), 0u);

	EXPECT_TRUE(installedProducts(upgradeCode).empty());
	EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, entryKey(newerProduct)));
	EXPECT_FALSE(fs::exists(startMenu));
	EXPECT_FALSE(fs::exists(installFolder)) << "the program's folder stayed, though nothing else was in it";
}

// The two versions of each installer in the kit's folder: velmora-setup-VERSION.exe with its

}  // namespace

bool removePerMachineInstall() { return removePerMachineInstall(PerMachinePlaces{}); }
