// The platform operations on Win32. Strings cross the seam as UTF-8 and become UTF-16 here.
#include "platform_win32.h"

#include <windows.h>

#include "growing_buffer.h"

#include <memory>

namespace {

struct HandleCloser {
	void operator()(HANDLE handle) const { CloseHandle(handle); }
};
// Owns a kernel handle; INVALID_HANDLE_VALUE and null both mean "none".
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

UniqueHandle own(HANDLE handle) { return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle); }

std::wstring widen(const std::string& text) {
	const int size = static_cast<int>(text.size());
	const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
	std::wstring wide(static_cast<std::size_t>(needed), L'\0');
	MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), needed);
	return wide;
}

std::string narrow(const std::wstring& wide) {
	const int size = static_cast<int>(wide.size());
	const int needed = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
	std::string text(static_cast<std::size_t>(needed), '\0');
	WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), needed, nullptr, nullptr);
	return text;
}

}  // namespace

namespace platform {

std::string getEnvironmentVariable(const std::string& name) {
	const std::wstring wideName = widen(name);
	return narrow(readIntoGrowingBuffer<wchar_t>(256, [&](std::size_t size, wchar_t* buffer) {
		return GetEnvironmentVariableW(wideName.c_str(), buffer, static_cast<DWORD>(size));
	}));
}

std::string getCurrentDirectory() {
	return narrow(readIntoGrowingBuffer<wchar_t>(MAX_PATH, [](std::size_t size, wchar_t* buffer) {
		return GetCurrentDirectoryW(static_cast<DWORD>(size), buffer);
	}));
}

FileKind getFileKind(const std::string& path) {
	// No access rights asked: this only opens the entry, following links. Folders need
	// FILE_FLAG_BACKUP_SEMANTICS:
	// https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-createfilew#directories
	const UniqueHandle file =
	    own(CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
	                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
	BY_HANDLE_FILE_INFORMATION info;
	if (!file || !GetFileInformationByHandle(file.get(), &info)) {
		return FileKind::none;
	}
	return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::directory : FileKind::file;
}

std::string getTempPath() { return getTempPath(&GetProcAddress); }

std::string getTempPath(GetProcAddressFunction getProcAddress) {
	// GetTempPath2W arrived with Windows 10 build 20348; a static import of it would keep the
	// launcher from starting on older systems, so it is looked up here.
	// https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-gettemppath2w
	using GetTempPathFunction = DWORD(WINAPI*)(DWORD, LPWSTR);
	GetTempPathFunction tempPathFunction = &GetTempPathW;
	if (const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll")) {
		if (const FARPROC getTempPath2W = getProcAddress(kernel32, "GetTempPath2W")) {
			tempPathFunction = reinterpret_cast<GetTempPathFunction>(reinterpret_cast<void*>(getTempPath2W));
		}
	}
	return narrow(readIntoGrowingBuffer<wchar_t>(MAX_PATH, [&](std::size_t size, wchar_t* buffer) {
		return tempPathFunction(static_cast<DWORD>(size), buffer);
	}));
}

bool createProcess(const std::string& program, const std::string& commandLine,
                   const std::string& workingDirectory) {
	SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
	const UniqueHandle nulIn = own(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
	                                           &inheritable, OPEN_EXISTING, 0, nullptr));
	const UniqueHandle nulOut = own(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
	                                            &inheritable, OPEN_EXISTING, 0, nullptr));
	STARTUPINFOW startup{};
	startup.cb = sizeof(startup);
	startup.dwFlags = STARTF_USESTDHANDLES;
	startup.hStdInput = nulIn.get();
	startup.hStdOutput = nulOut.get();
	startup.hStdError = nulOut.get();

	// CreateProcessW may write into the command line, so it gets a buffer of its own.
	std::wstring line = widen(commandLine);
	PROCESS_INFORMATION started{};
	if (!CreateProcessW(widen(program).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
	                    widen(workingDirectory).c_str(), &startup, &started)) {
		return false;
	}
	// Nothing is waited for, so both handles go at once.
	const UniqueHandle process = own(started.hProcess);
	const UniqueHandle thread = own(started.hThread);
	return true;
}

}  // namespace platform
