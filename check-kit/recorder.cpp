/*
 * Describes how the running process was started and appends that description to a file that
 * several processes may share. thisStart asks Windows for each part, with small helpers that turn
 * one answer each into a short text, and appendRecord writes the finished record. The two keep no
 * state between them, so a caller can add facts to the record before appending it.
 */
#include "recorder.h"

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <cstdio>

#include "utf8.h"
#include "win32.h"

namespace {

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
	// Must come before GetFileType, which answers FILE_TYPE_CHAR for a console just as it does for
	// NUL.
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
	// Room for four is enough: with more processes attached the call returns the number it needs,
	// which still reads as "shared".
	DWORD processes[4];
	const DWORD count = GetConsoleProcessList(processes, 4);
	if (count == 0) {
		return "none";
	}
	return std::string(count == 1 ? "own" : "shared") +
	       (GetConsoleWindow() != nullptr ? ", window" : ", no window");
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
	// A PATH of "C:\a" makes the call answer 5, so the length is 4. Zero is kept apart because
	// subtracting from it would wrap round.
	return size == 0 ? 0 : size - 1;
}

}  // namespace

Record thisStart() {
	Record record;
	const std::filesystem::path exe = modulePath();
	record.role = utf8(exe.stem());
	record.exe = utf8(exe);
	record.cwd = utf8(currentDirectory());
	record.line = utf8(GetCommandLineW());
	int argc = 0;
	if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
		for (int i = 1; i < argc; ++i) {
			record.args.push_back(utf8(argv[i]));
		}
		LocalFree(argv);
	}
	record.facts = {
	    {"stdin", describeHandle(STD_INPUT_HANDLE)},
	    {"stdout", describeHandle(STD_OUTPUT_HANDLE)},
	    {"stderr", describeHandle(STD_ERROR_HANDLE)},
	    {"console", describeConsole()},
	    {"startup", describeStartup()},
	    {"priority", hex(GetPriorityClass(GetCurrentProcess()))},
	    {"pathLength", std::to_string(pathLength())},
	};
	return record;
}

void appendRecord(const Record& record) {
	const std::optional<std::wstring> file = environmentVariable(recordFileVariable);
	if (!file || file->empty()) {
		return;
	}
	const std::string text = formatRecord(record);
	// Append access alone puts each write at the file's end, whatever another process added
	// meanwhile, and the sharing flags let others hold the file open too. OPEN_ALWAYS creates it
	// for the first record.
	const Handle out(CreateFileW(file->c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
	                             OPEN_ALWAYS, 0, nullptr));
	if (out.get() != INVALID_HANDLE_VALUE) {
		DWORD written = 0;
		WriteFile(out.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
	}
}
