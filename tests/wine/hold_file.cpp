// Holds a file open as an antivirus scanner may, sharing neither writing nor deleting, so that
// nobody can remove it or its folder: a test of what the kit says when its clean-up fails.
// Usage: hold_file FILE. Once the file is held, FILE.held appears; the file is let go when
// FILE.release appears, or after ten minutes, a bound only a hang reaches.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
	if (argc != 2) {
		return 2;
	}
	const std::wstring file = argv[1];
	const HANDLE held =
	    CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
	if (held == INVALID_HANDLE_VALUE) {
		return 1;
	}
	CloseHandle(CreateFileW((file + L".held").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
	for (int waited = 0;
	     waited < 600000 && GetFileAttributesW((file + L".release").c_str()) == INVALID_FILE_ATTRIBUTES;
	     waited += 100) {
		Sleep(100);
	}
	CloseHandle(held);
	return 0;
}
