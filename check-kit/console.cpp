#include "console.h"

#include <windows.h>

#include <cstdio>

#include "utf8.h"

void print(const std::string& text) {
	const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
	DWORD mode = 0;
	if (!GetConsoleMode(out, &mode)) {
		std::fputs(text.c_str(), stdout);
		return;
	}
	std::fflush(stdout);  // what printf wrote before, first
	const std::wstring wide = utf16(text);
	DWORD written = 0;
	WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

namespace {

// The console's own, while Utf8Console lives; 0 for none. A console control handler is given
// nothing but the event, so this one value is the program's.
UINT consoleOutputCodePage = 0;

BOOL WINAPI restoreCodePageOnStop(DWORD) {
	if (consoleOutputCodePage != 0) {
		SetConsoleOutputCP(consoleOutputCodePage);
	}
	return FALSE;  // and let Windows end the program as it would have
}

// Whether this program's console belongs to the run.cmd that a double-click in Explorer
// started. A console that a prompt, PowerShell or a script also uses lists their processes
// too, and CI gives no console input at all.
// https://learn.microsoft.com/en-us/windows/console/getconsoleprocesslist
bool consoleIsRunCmdsAlone() {
	// Only on a desktop someone sees: Task Scheduler and an ssh session run in a window station
	// of their own that shows nothing, where nobody could press Enter.
	// https://learn.microsoft.com/en-us/windows/win32/api/winuser/ns-winuser-userobjectflags
	USEROBJECTFLAGS station{};
	if (!GetUserObjectInformationW(GetProcessWindowStation(), UOI_FLAGS, &station, sizeof(station),
	                               nullptr) ||
	    (station.dwFlags & WSF_VISIBLE) == 0 || GetConsoleWindow() == nullptr) {
		return false;
	}
	DWORD mode = 0;
	if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) {
		return false;
	}
	DWORD processes[4];
	const DWORD count = GetConsoleProcessList(processes, 4);
	return count >= 1 && count <= 2;  // run.cmd's cmd and this program
}

}  // namespace

Utf8Console::Utf8Console() {
	const UINT own = GetConsoleOutputCP();  // 0 without a console
	if (own != 0 && own != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
		consoleOutputCodePage = own;
		SetConsoleCtrlHandler(restoreCodePageOnStop, TRUE);
	}
}

Utf8Console::~Utf8Console() {
	if (consoleOutputCodePage != 0) {
		std::fflush(stdout);
		SetConsoleOutputCP(consoleOutputCodePage);
		SetConsoleCtrlHandler(restoreCodePageOnStop, FALSE);
		consoleOutputCodePage = 0;
	}
}

// https://learn.microsoft.com/en-us/windows/console/setconsoletextattribute
void printLastLine(const std::string& line, bool failed) {
	const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
	CONSOLE_SCREEN_BUFFER_INFO before{};
	const bool colour = GetConsoleScreenBufferInfo(console, &before) != FALSE;
	std::fflush(stdout);
	if (colour) {
		SetConsoleTextAttribute(console, FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE |
		                                     FOREGROUND_INTENSITY |
		                                     (failed ? BACKGROUND_RED : BACKGROUND_GREEN));
	}
	std::printf("%s", line.c_str());
	std::fflush(stdout);
	if (colour) {
		SetConsoleTextAttribute(console, before.wAttributes);
	}
	std::printf("\n");
}

void pauseIfConsoleIsRunCmdsAlone() {
	if (consoleIsRunCmdsAlone()) {
		std::printf("Press Enter to close this window.\n");
		std::fflush(stdout);
		std::getchar();
	}
}
