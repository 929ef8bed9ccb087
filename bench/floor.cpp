// The floor for the launcher's start-up time: a GUI program that does nothing but start
// `cmd /c exit` the way the launcher starts cmd (standard streams on NUL, no waiting).
#include <windows.h>

int main() {
	SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
	const HANDLE nulIn = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
	                                 OPEN_EXISTING, 0, nullptr);
	const HANDLE nulOut = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
	                                  OPEN_EXISTING, 0, nullptr);
	STARTUPINFOW startup{};
	startup.cb = sizeof(startup);
	startup.dwFlags = STARTF_USESTDHANDLES;
	startup.hStdInput = nulIn;
	startup.hStdOutput = nulOut;
	startup.hStdError = nulOut;
	wchar_t line[] = L"cmd /c exit";
	PROCESS_INFORMATION started{};
	if (CreateProcessW(L"C:\\windows\\system32\\cmd.exe", line, nullptr, nullptr, TRUE, 0, nullptr,
	                   L"C:\\windows\\system32", &startup, &started)) {
		CloseHandle(started.hThread);
		CloseHandle(started.hProcess);
	}
	CloseHandle(nulIn);
	CloseHandle(nulOut);
	return 0;
}
