// Stands in for cmd in the launcher's cases, as shim\cmd.exe on the case's PATH: it records what
// it received (recorder.h), and whether the launcher that started it had ended, then hands the
// same command line to the real cmd and waits for it, unless VELMORA_TEST_CMD_FORWARD is "no":
// on Windows the default-browser cases stop there, rather than open the user's real browser.
// A console program, as cmd is: only a console program shows which console the launcher gave
// it.
#include <windows.h>
// after windows.h, which it needs
#include <tlhelp32.h>

#include "recorder.h"
#include "win32.h"

namespace {

ULONGLONG creationTime(HANDLE process) {
	FILETIME created{}, exited{}, kernel{}, user{};
	GetProcessTimes(process, &created, &exited, &kernel, &user);
	return static_cast<ULONGLONG>(created.dwHighDateTime) << 32 | created.dwLowDateTime;
}

// Whether the process that started this one ends within a minute, a bound that only a parent
// waiting for this one reaches: the launcher must not wait for cmd. A parent whose number a
// newer process now has had ended already.
std::string waitForParent() {
	DWORD parentId = 0;
	{
		const Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
		PROCESSENTRY32W entry{};
		entry.dwSize = sizeof(entry);
		for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
		     more = Process32NextW(snapshot.get(), &entry)) {
			if (entry.th32ProcessID == GetCurrentProcessId()) {
				parentId = entry.th32ParentProcessID;
			}
		}
	}
	const Handle parent(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parentId));
	if (!parent) {
		return "ended";
	}
	const bool ended = creationTime(parent.get()) > creationTime(GetCurrentProcess()) ||
	                   WaitForSingleObject(parent.get(), 60000) == WAIT_OBJECT_0;
	return ended ? "ended" : "running";
}

}  // namespace

int main() {
	Record record = thisStart();
	record.facts["parent"] = waitForParent();
	appendRecord(record);
	if (_wcsicmp(environmentVariable(L"VELMORA_TEST_CMD_FORWARD").value_or(L"").c_str(), L"no") == 0) {
		return 0;
	}
	const std::optional<DWORD> status =
	    startAndWait((systemFolder() / "cmd.exe").c_str(), GetCommandLineW(), true);
	return static_cast<int>(status.value_or(1));
}
