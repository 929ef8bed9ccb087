#include "per_machine_install.h"

#include <windows.h>
// after windows.h, which they need
#include <msi.h>
#include <msiquery.h>

#include <gtest/gtest.h>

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

// MSIDBOPEN_READONLY, which msiquery.h spells with the narrow TEXT type whatever the W function.
const wchar_t* const readOnly = nullptr;

}  // namespace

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

std::set<std::wstring> installedProducts(const std::wstring& upgradeCode) {
	std::set<std::wstring> products;
	wchar_t code[39];
	for (DWORD i = 0; MsiEnumRelatedProductsW(upgradeCode.c_str(), 0, i, code) == ERROR_SUCCESS; ++i) {
		products.insert(code);
	}
	return products;
}

std::optional<DWORD> msiexec(const std::wstring& arguments) {
	const ULONGLONG giveUp = GetTickCount64() + 600000;
	for (;;) {
		const std::optional<DWORD> status =
		    runAndWait(systemFolder() / "msiexec.exe", arguments + L" MSIFASTINSTALL=1");
		if (status != ERROR_INSTALL_ALREADY_RUNNING || GetTickCount64() > giveUp) {
			return status;
		}
		Sleep(5000);
	}
}

bool removePerMachineInstall(const PerMachinePlaces& at) {
	for (const std::wstring& product : installedProducts(at.upgradeCode)) {
		msiexec(L"/x " + product + L" /qn");
	}
	const bool uninstalled = installedProducts(at.upgradeCode).empty();
	EXPECT_TRUE(uninstalled) << "an MSI of Velmora that would not uninstall";
	const bool files = removeEachThere({at.installFolder, at.startMenu});
	return uninstalled && files;
}
