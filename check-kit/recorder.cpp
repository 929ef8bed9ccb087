// Stand-in for a browser in the end-to-end tests, or for the interpreter when it is named
// cmd.exe. It appends what it received to the file that VELMORA_TEST_RECORD names:
//
//   role=<its own file name without .exe>
//   exe=<its full path>
//   cwd=<its working directory>
//   line=<its command line, exactly>
//   arg=<each argument after the program name, as CommandLineToArgvW splits them>
//   stdin=, stdout=, stderr=<what each standard handle is: console, char (a character device
//     that is no console, such as NUL), pipe, disk or none>
//   console=<none, own or shared (with another process), and whether it has a window>
//   startup=<STARTUPINFO's dwFlags in hexadecimal, and wShowWindow when they say to use it>
//   priority=<the priority class, in hexadecimal>
//   pathLength=<the length of PATH, in UTF-16 units>
//   parent=<as cmd.exe: ended when the process that started it ended within a minute, else
//     running>
//   end
//
// recorder.exe is a GUI program, as the browsers are; cmd_recorder.exe, built from this file as
// a console program, stands in for cmd, which is one: only a console program shows which
// console the launcher gave it. As cmd.exe it then hands the same command line to the real
// interpreter and waits for it, unless VELMORA_TEST_CMD_FORWARD is "no": on Windows the
// default-browser cases stop there, rather than open the user's real browser.
//
// As plain-parent.exe (the GUI build) it records nothing: it starts the program its one argument
// names as plainly as the launcher must start cmd, with no creation flags and nothing in
// STARTUPINFO, and waits for it. What console that program gets is what cmd must get; Wine
// decides it otherwise than Windows, and differently from one version to the next.
#include <windows.h>
// after windows.h, which they need
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>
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

std::string hex(unsigned long value) {
	char text[16];
	snprintf(text, sizeof(text), "%lx", value);
	return text;
}

std::string describeHandle(DWORD which) {
	const HANDLE handle = GetStdHandle(which);
	DWORD mode = 0;
	if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
		return "none";
	}
	if (GetConsoleMode(handle, &mode)) {
		return "console";
	}
	switch (GetFileType(handle)) {
		case FILE_TYPE_CHAR:
			return "char";
		case FILE_TYPE_PIPE:
			return "pipe";
		case FILE_TYPE_DISK:
			return "disk";
		default:
			return "unknown";
	}
}

std::string describeConsole() {
	DWORD processes[4];
	const DWORD count = GetConsoleProcessList(processes, 4);
	if (count == 0) {
		return "none";
	}
	return std::string(count == 1 ? "own" : "shared") + (GetConsoleWindow() != nullptr ? ", window" : ", no window");
}

std::string describeStartup() {
	STARTUPINFOW startup{};
	startup.cb = sizeof(startup);
	GetStartupInfoW(&startup);
	std::string text = hex(startup.dwFlags);
	if ((startup.dwFlags & STARTF_USESHOWWINDOW) != 0) {
		text += ", show " + std::to_string(startup.wShowWindow);
	}
	return text;
}

std::size_t pathLength() {
	const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);  // its null included
	return size == 0 ? 0 : size - 1;
}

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
	const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
	PROCESSENTRY32W entry{};
	entry.dwSize = sizeof(entry);
	for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
		if (entry.th32ProcessID == GetCurrentProcessId()) {
			parentId = entry.th32ParentProcessID;
		}
	}
	CloseHandle(snapshot);
	const HANDLE parent = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parentId);
	if (parent == nullptr) {
		return "ended";
	}
	const bool ended = creationTime(parent) > creationTime(GetCurrentProcess()) ||
	                   WaitForSingleObject(parent, 60000) == WAIT_OBJECT_0;
	CloseHandle(parent);
	return ended ? "ended" : "running";
}

void appendRecord(const std::wstring& role, const std::wstring& exe, bool isInterpreter) {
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
	record += "stdin=" + describeHandle(STD_INPUT_HANDLE) + "\nstdout=" + describeHandle(STD_OUTPUT_HANDLE) +
	          "\nstderr=" + describeHandle(STD_ERROR_HANDLE) + "\nconsole=" + describeConsole() +
	          "\nstartup=" + describeStartup() + "\npriority=" + hex(GetPriorityClass(GetCurrentProcess())) +
	          "\npathLength=" + std::to_string(pathLength()) + "\n";
	if (isInterpreter) {
		record += "parent=" + waitForParent() + "\n";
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


DWORD startPlainly() {
	int argc = 0;
	wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
	if (argv == nullptr || argc != 2) {
		return 2;
	}
	std::wstring line = L"\"" + std::wstring(argv[1]) + L"\"";
	STARTUPINFOW startup{};
	startup.cb = sizeof(startup);
	PROCESS_INFORMATION started{};
	const BOOL created =
	    CreateProcessW(argv[1], line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started);
	LocalFree(argv);
	if (!created) {
		return 1;
	}
	WaitForSingleObject(started.hProcess, INFINITE);
	CloseHandle(started.hThread);
	CloseHandle(started.hProcess);
	return 0;
}

}  // namespace

int main() {
	const std::wstring exe = modulePath();
	std::wstring role = exe.substr(exe.find_last_of(L'\\') + 1);
	role = role.substr(0, role.rfind(L'.'));
	if (_wcsicmp(role.c_str(), L"plain-parent") == 0) {
		return static_cast<int>(startPlainly());
	}
	const bool isInterpreter = _wcsicmp(role.c_str(), L"cmd") == 0;
	appendRecord(role, exe, isInterpreter);
	wchar_t forward[4] = L"";
	GetEnvironmentVariableW(L"VELMORA_TEST_CMD_FORWARD", forward, 4);
	return isInterpreter && _wcsicmp(forward, L"no") != 0 ? static_cast<int>(forwardToRealInterpreter()) : 0;
}
