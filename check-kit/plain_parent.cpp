// Starts the program its one argument names as plainly as the launcher must start cmd, with no
// creation flags and nothing in STARTUPINFO, and ends at once without waiting for it, as the
// launcher does. A GUI program, as the launcher is. The console that the program gets is the
// one cmd must get from the launcher: Wine decides it otherwise than Windows, and differently
// from one version to the next, so the launcher's cases find it out this way under Wine.
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <string>

int main() {
	int argc = 0;
	wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
	if (argv == nullptr || argc != 2) {
		return 2;
	}
	std::wstring line = L"\"" + std::wstring(argv[1]) + L"\"";
	STARTUPINFOW startup{};
	startup.cb = sizeof(startup);
	PROCESS_INFORMATION started{};
	const BOOL created = CreateProcessW(argv[1], line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
	                                    &startup, &started);
	LocalFree(argv);
	if (!created) {
		return 1;
	}
	CloseHandle(started.hThread);
	CloseHandle(started.hProcess);
	return 0;
}
