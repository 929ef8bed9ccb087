#include "installers_temp.h"

#include <windows.h>

#include "pending_renames.h"
#include "run_folder.h"

namespace {

constexpr const char* folder_name = "velmora-check-installers";

// Takes the pairs whose file lies in folder out of the value, read and written raw
// (RegQueryValueExW, so that the empty strings that mark deletions keep their place); the value
// goes when nothing else is left in it.
void forgetPendingRenamesUnder(const std::filesystem::path& folder, const wchar_t* value) {
	constexpr const wchar_t* key = LR"(SYSTEM\CurrentControlSet\Control\Session Manager)";
	HKEY opened = nullptr;
	if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &opened) !=
	    ERROR_SUCCESS) {
		return;
	}
	DWORD type = 0;
	DWORD size = 0;
	std::wstring data;
	if (RegQueryValueExW(opened, value, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
	    type == REG_MULTI_SZ) {
		data.resize(size / sizeof(wchar_t));
		if (RegQueryValueExW(opened, value, nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size) !=
		    ERROR_SUCCESS) {
			data.clear();
		}
		data.resize(size / sizeof(wchar_t));
	}
	const std::wstring kept = pendingRenamesWithout(data, folder.wstring());
	if (kept != data && kept.find_first_not_of(L'\0') == std::wstring::npos) {
		RegDeleteValueW(opened, value);
	} else if (kept != data) {
		RegSetValueExW(opened, value, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(kept.data()),
		               static_cast<DWORD>(kept.size() * sizeof(wchar_t)));
	}
	RegCloseKey(opened);
}

}  // namespace

std::filesystem::path makeInstallersTemp() { return makeRunFolder(folder_name); }

bool isInstallersTemp(const std::filesystem::path& folder) {
	return folder.filename().string().starts_with(std::string(folder_name) + "-");
}

std::string removeInstallersTemp(const std::filesystem::path& folder) {
	for (const wchar_t* value : {L"PendingFileRenameOperations", L"PendingFileRenameOperations2"}) {
		forgetPendingRenamesUnder(folder, value);
	}
	return removeFolder(folder);
}
