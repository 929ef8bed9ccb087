// Stand-in for a browser in the end-to-end tests, or for the interpreter when it is named
// cmd.exe. It appends what it received to the file that VELMORA_TEST_RECORD names:
//
//   role=<its own file name without .exe>
//   exe=<its full path>
//   cwd=<its working directory>
//   line=<its command line, exactly>
//   arg=<each argument after the program name, as CommandLineToArgvW splits them>
//   end
//
// As cmd.exe it then hands the same command line to the real interpreter and waits for it,
// unless VELMORA_TEST_CMD_FORWARD is "no": on Windows the default-browser cases stop there,
// rather than open the user's real browser.
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <string>

#include "utf8.h"

namespace {

std::wstring modulePath() {
	std::wstring path(32768, L'\0');
	path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
	return path;
}

std::wstring currentDirectory() {
	std::wstring dir(32768, L'\0');
	dir.resize(GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data()));
	return dir;
}

void appendRecord(const std::wstring& role, const std::wstring& exe) {
	std::wstring recordPath(32768, L'\0');
	recordPath.resize(GetEnvironmentVariableW(L"VELMORA_TEST_RECORD", recordPath.data(),
	                                          static_cast<DWORD>(recordPath.size())));
	if (recordPath.empty()) {
		return;
	}
	std::string record = "role=" + utf8(role) + "\nexe=" + utf8(exe) + "\ncwd=" + utf8(currentDirectory()) +
	                     "\nline=" + utf8(GetCommandLineW()) + "\n";
	int argc = 0;
	if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
		for (int i = 1; i < argc; ++i) {
			record += "arg=" + utf8(argv[i]) + "\n";
		}
		LocalFree(argv);
	}
	record += "end\n";
	const HANDLE file = CreateFileW(recordPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
	                                nullptr, OPEN_ALWAYS, 0, nullptr);
	if (file != INVALID_HANDLE_VALUE) {
		DWORD written = 0;
		WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
		CloseHandle(file);
	}
}

DWORD forwardToRealInterpreter() {
	std::wstring cmd(MAX_PATH, L'\0');
	cmd.resize(GetSystemDirectoryW(cmd.data(), MAX_PATH));
	cmd += L"\\cmd.exe";
	std::wstring line = GetCommandLineW();
	STARTUPINFOW startup{};
	startup.cb = sizeof(startup);
	PROCESS_INFORMATION started{};
	if (!CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
	                    &started)) {
		return 1;
	}
	WaitForSingleObject(started.hProcess, INFINITE);
	DWORD exitCode = 1;
	GetExitCodeProcess(started.hProcess, &exitCode);
	CloseHandle(started.hThread);
	CloseHandle(started.hProcess);
	return exitCode;
}

}  // namespace

int main() {
	const std::wstring exe = modulePath();
	std::wstring role = exe.substr(exe.find_last_of(L'\\') + 1);
	role = role.substr(0, role.rfind(L'.'));
	appendRecord(role, exe);
	wchar_t forward[4] = L"";
	GetEnvironmentVariableW(L"VELMORA_TEST_CMD_FORWARD", forward, 4);
	const bool isInterpreter = _wcsicmp(role.c_str(), L"cmd") == 0;
	return isInterpreter && _wcsicmp(forward, L"no") != 0 ? static_cast<int>(forwardToRealInterpreter()) : 0;
}
