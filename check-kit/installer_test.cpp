// The release's installers on this machine, as a user and an administrator meet them: the
// per-user setup program installs, upgrades and uninstalls for this user, without elevation; the
// per-machine MSI, when this program runs elevated, installs, upgrades, refuses a downgrade and
// uninstalls. Each case installs into the real places (the user's Programs folder, Program
// Files, the Start menu, Apps and Features) and removes what it installed, pass or fail.
// Arguments: the kit's folder, which holds velmora.exe and, for two versions, the release's
// velmora-setup-VERSION.exe and velmora-VERSION.msi; --pause-if-alone as for e2e_tests.
#include <windows.h>
// after windows.h, which they need
#include <knownfolders.h>
#include <msi.h>
#include <msiquery.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "job.h"
#include "report.h"
#include "utf8.h"

namespace fs = std::filesystem;

namespace {

struct Release {
	std::array<int, 3> number{};
	std::string version;  // as in the files' names, "1.2.3"
	fs::path setup, msi;
};

fs::path kitFolder;
Release older, newer;  // the two versions in the kit, found by main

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

// Runs a program and waits until it and everything it started have ended (the uninstaller
// hands over to a copy of itself and returns at once). Its exit status, or nothing when it
// could not start or did not end. The bound is one that only a hang reaches.
std::optional<DWORD> runAndWait(const fs::path& program, const std::wstring& arguments) {
	const JobRun run =
	    runInJob(program.wstring(), L"\"" + program.wstring() + L"\" " + arguments, nullptr, nullptr, 600000);
	if (!run.failedCall.empty()) {
		ADD_FAILURE() << "cannot run " << utf8(program) << ": " << describeFailure(run);
		return std::nullopt;
	}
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
	CoTaskMemFree(path);
	return folder;
}

fs::path systemFolder() {
	wchar_t dir[MAX_PATH];
	return fs::path(std::wstring(dir, GetSystemDirectoryW(dir, MAX_PATH)));
}

std::optional<std::string> registryText(HKEY root, const std::wstring& key, const wchar_t* name) {
	wchar_t value[1024];
	DWORD size = sizeof(value);
	if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
		return std::nullopt;
	}
	return utf8(value);
}

std::optional<DWORD> registryNumber(HKEY root, const std::wstring& key, const wchar_t* name) {
	DWORD value = 0;
	DWORD size = sizeof(value);
	if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) {
		return std::nullopt;
	}
	return value;
}

bool keyExists(HKEY root, const std::wstring& key) {
	HKEY opened = nullptr;
	if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
		return false;
	}
	RegCloseKey(opened);
	return true;
}

constexpr const wchar_t* uninstallKeys = LR"(Software\Microsoft\Windows\CurrentVersion\Uninstall)";

// The Apps and Features entries under root whose name is Velmora, by key name.
std::set<std::string> velmoraEntries(HKEY root) {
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
		if (registryText(root, std::wstring(uninstallKeys) + L"\\" + name, L"DisplayName") == "Velmora") {
			found.insert(utf8(name));
		}
	}
	RegCloseKey(keys);
	return found;
}

// A path as Windows resolves it: environment strings expanded, in lower case, since Windows
// compares paths without case, and a folder without its closing backslash. Shortcuts may hold
// either form.
std::wstring comparable(const std::wstring& path) {
	wchar_t expanded[MAX_PATH * 2];
	const DWORD length = ExpandEnvironmentStringsW(path.c_str(), expanded, MAX_PATH * 2);
	std::wstring text = length == 0 || length > MAX_PATH * 2 ? path : std::wstring(expanded);
	CharLowerW(text.data());
	if (text.size() > 3 && text.back() == L'\\') {
		text.pop_back();
	}
	return text;
}

struct Shortcut {
	std::wstring target, workingFolder, icon;
	int iconIndex = -1;

	bool operator==(const Shortcut& other) const {
		return comparable(target) == comparable(other.target) &&
		       comparable(workingFolder) == comparable(other.workingFolder) &&
		       comparable(icon) == comparable(other.icon) && iconIndex == other.iconIndex;
	}
};

std::ostream& operator<<(std::ostream& out, const Shortcut& link) {
	return out << "target " << utf8(link.target) << ", in " << utf8(link.workingFolder) << ", icon "
	           << utf8(link.icon) << "," << link.iconIndex;
}

// What a shortcut holds, as the shell reads it, or nothing when there is none.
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
	for (const auto& entry : fs::directory_iterator(folder, error)) {
		names.insert(utf8(entry.path().filename()));
	}
	return names;
}

std::string bytesOf(const fs::path& file) {
	std::ifstream in(file, std::ios::binary);
	return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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

// Removes what a case left, when it is there, and says whether anything remains.
bool removeIfThere(const fs::path& path) {
	std::error_code error;
	fs::remove_all(path, error);
	return !fs::exists(path);
}

// Removes each, when it is there, naming any that stays; true when none does.
bool removeEachThere(std::initializer_list<fs::path> paths) {
	bool removed = true;
	for (const fs::path& path : paths) {
		const bool gone = removeIfThere(path);
		EXPECT_TRUE(gone) << "cannot remove " << utf8(path);
		removed = removed && gone;
	}
	return removed;
}

// ---- A run stopped half-way ------------------------------------------------------------------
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

void markInstalling(const char* installer) { writeMarker(installer); }

void unmark() { writeMarker(""); }

// ---- The per-user installer -------------------------------------------------------------------

// Where the per-user installer puts Velmora.
struct PerUserPlaces {
	fs::path installFolder = knownFolder(FOLDERID_LocalAppData) / "Programs" / "Velmora";
	fs::path startMenu = knownFolder(FOLDERID_Programs) / "Velmora.lnk";
	fs::path desktop = knownFolder(FOLDERID_Desktop) / "Velmora.lnk";
	std::wstring key = std::wstring(uninstallKeys) + L"\\Velmora";
};

// Uninstalls, then removes whatever is left of it; true when nothing is. The uninstaller is
// given its chance, no more: a run stopped half-way may have left half of one, and the cases
// that uninstall check it.
bool removePerUserInstall(const PerUserPlaces& at = {}) {
	const fs::path uninstaller = at.installFolder / "uninstall.exe";
	if (fs::exists(uninstaller)) {
		runInJob(uninstaller.wstring(), L"\"" + uninstaller.wstring() + L"\" /S", nullptr, nullptr, 600000);
	}
	RegDeleteTreeW(HKEY_CURRENT_USER, at.key.c_str());
	const bool files = removeEachThere({at.installFolder, at.startMenu, at.desktop});
	return files && !keyExists(HKEY_CURRENT_USER, at.key);
}

class PerUserInstaller : public ::testing::Test, protected PerUserPlaces {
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
		markInstalling("per-user");
	}

	// Uninstalls, then removes whatever is left of what the case made: the machine as found.
	void TearDown() override {
		if (owned && removePerUserInstall(*this)) {
			unmark();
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
	install(newer);

	EXPECT_EQ(namesIn(installFolder), (std::set<std::string>{"uninstall.exe", "velmora.exe"}));
	EXPECT_TRUE(bytesOf(launcher()) == bytesOf(kitFolder / "velmora.exe")) << "not the release's launcher";
	EXPECT_EQ(readShortcut(startMenu), expectedShortcut());
	EXPECT_FALSE(fs::exists(desktop)) << "a desktop shortcut that /S alone does not ask for";

	const std::string folder = utf8(installFolder);
	EXPECT_EQ(registryText(HKEY_CURRENT_USER, key, L"DisplayName"), "Velmora");
	EXPECT_EQ(registryText(HKEY_CURRENT_USER, key, L"DisplayVersion"), newer.version);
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
	install(newer, L"/S /desktop");

	EXPECT_EQ(readShortcut(desktop), expectedShortcut());
}

TEST_F(PerUserInstaller, ANewerVersionOverAnOlderLeavesOneEntry) {
	install(older);
	ASSERT_EQ(registryText(HKEY_CURRENT_USER, key, L"DisplayVersion"), older.version);

	install(newer);

	EXPECT_EQ(velmoraEntries(HKEY_CURRENT_USER), std::set<std::string>{"Velmora"});
	EXPECT_EQ(registryText(HKEY_CURRENT_USER, key, L"DisplayVersion"), newer.version);
	EXPECT_EQ(namesIn(installFolder), (std::set<std::string>{"uninstall.exe", "velmora.exe"}));
	EXPECT_EQ(readShortcut(startMenu), expectedShortcut());
}

TEST_F(PerUserInstaller, UninstallRemovesWhatItMadeAndKeepsTheUsersOwnFile) {
	install(newer, L"/S /desktop");
	std::ofstream(installFolder / "notes.txt") << "the user's own";
	// The browser's profile for Velmora, under the temporary folder, is the browser's.
	const fs::path profile = fs::temp_directory_path() / "velmora-profile";
	const bool profileWasThere = fs::exists(profile);
	if (!profileWasThere) {
		fs::create_directories(profile / "Default");
	}

	EXPECT_EQ(runAndWait(installFolder / "uninstall.exe", L"/S"), 0u);

	EXPECT_TRUE(fs::is_directory(profile)) << "the uninstaller removed the browser's profile";
	if (!profileWasThere) {
		EXPECT_TRUE(removeIfThere(profile));
	}
	EXPECT_EQ(namesIn(installFolder), std::set<std::string>{"notes.txt"});
	EXPECT_FALSE(fs::exists(startMenu));
	EXPECT_FALSE(fs::exists(desktop));
	EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, key)) << "an Apps and Features entry after the uninstall";
}

// ---- The per-machine MSI ----------------------------------------------------------------------

bool elevated() {
	HANDLE token = nullptr;
	if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
		return false;
	}
	const Handle owned(token);
	TOKEN_ELEVATION elevation{};
	DWORD size = 0;
	return GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) &&
	       elevation.TokenIsElevated != 0;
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
bool removePerMachineInstall(const PerMachinePlaces& at = {}) {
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
// velmora-VERSION.msi.
// The NSIS uninstaller runs a copy of itself from TEMP and, elevated, has it deleted at the
// next restart (MoveFileEx's MOVEFILE_DELAY_UNTIL_REBOOT), which Windows keeps in
// PendingFileRenameOperations and then reports as a restart pending. The cases' own TEMP is
// removed at the end, so its entries there go too; nobody else's do.
// https://learn.microsoft.com/en-us/windows/win32/api/winbase/nf-winbase-movefileexw
void forgetPendingRenamesUnder(const fs::path& folder) {
	constexpr const wchar_t* key = LR"(SYSTEM\CurrentControlSet\Control\Session Manager)";
	constexpr const wchar_t* name = L"PendingFileRenameOperations";
	DWORD size = 0;
	if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_MULTI_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) {
		return;
	}
	std::wstring data(size / sizeof(wchar_t), L'\0');
	if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_MULTI_SZ, nullptr, data.data(), &size) !=
	    ERROR_SUCCESS) {
		return;
	}
	// Pairs of strings, a file and where it goes (empty: deleted), up to an empty file.
	std::vector<std::wstring> strings;
	for (std::size_t at = 0; at < data.size(); at += strings.back().size() + 1) {
		strings.emplace_back(data.c_str() + at);
	}
	const std::wstring prefix = L"\\??\\" + folder.wstring() + L"\\";
	std::wstring kept;
	bool dropped = false;
	for (std::size_t i = 0; i + 1 < strings.size() && !strings[i].empty(); i += 2) {
		if (_wcsnicmp(strings[i].c_str(), prefix.c_str(), prefix.size()) == 0) {
			dropped = true;
		} else {
			kept += strings[i] + L'\0' + strings[i + 1] + L'\0';
		}
	}
	HKEY opened = nullptr;
	if (!dropped || RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_SET_VALUE, &opened) != ERROR_SUCCESS) {
		return;
	}
	if (kept.empty()) {
		RegDeleteValueW(opened, name);
	} else {
		kept += L'\0';
		RegSetValueExW(opened, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(kept.data()),
		               static_cast<DWORD>(kept.size() * sizeof(wchar_t)));
	}
	RegCloseKey(opened);
}

// Removes a run's own TEMP, with the restart-time deletions asked for in it.
void removeRunTemp(const fs::path& folder) {
	forgetPendingRenamesUnder(folder);
	std::error_code ignored;
	fs::remove_all(folder, ignored);
}

// What a run stopped half-way left (its marker says what), removed before any case; a line for
// the report, or none when no run was stopped.
std::string removeWhatAStoppedRunLeft() {
	const Marked stopped = readMarker();
	std::string said;
	if (!stopped.temp.empty()) {
		// Its own TEMP, by the name this program gives one, and nothing else.
		const fs::path folder(std::u8string(stopped.temp.begin(), stopped.temp.end()));
		if (folder.filename().string().starts_with("velmora-check-installers-")) {
			removeRunTemp(folder);
		}
		said = "A run stopped half-way had left its folder under TEMP: removed it first\n";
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

// wmain: the arguments in UTF-16, as e2e_test.cpp says.
int wmain(int argc, wchar_t** argv) {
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
	std::printf("%s", stopped.c_str());
	header += stopped;
	runTemp = scratch;
	unmark();

	// GoogleTest's own status, besides the report's counts: it also fails for what no case shows.
	const int status = RUN_ALL_TESTS();

	SetEnvironmentVariableW(L"TEMP", personsTemp.empty() ? nullptr : personsTemp.c_str());
	SetEnvironmentVariableW(L"TMP", personsTmp.empty() ? nullptr : personsTmp.c_str());
	removeRunTemp(scratch);
	// The marker stays while something named in it is still there, for the next run.
	if (!fs::exists(scratch) && readMarker().installing.empty()) {
		std::error_code ignored;
		fs::remove(marker(), ignored);
	}
	const int counted = endRun(header, *report, "velmora-check-installers-report.txt", pauseIfAlone);
	CoUninitialize();
	return status != 0 || counted != 0 ? 1 : 0;
}
