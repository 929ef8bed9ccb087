/*
 * Wraps Windows calls for strings, registry values and processes. Text of unknown length is read
 * into a buffer that grows until it fits, and the result is cut to its real length. Where a value
 * may be missing or a start may fail, the answer is nullopt, which callers can tell from an empty
 * string or a zero.
 */
#include "win32.h"

#include "growing_buffer.h"
#include "utf8.h"

std::optional<std::wstring> environmentVariable(const wchar_t* name) {
	// An empty variable and a missing one both read as empty, and the last error alone tells them
	// apart. It is cleared first so that an older error cannot be mistaken for this call's.
	SetLastError(ERROR_SUCCESS);
	std::wstring value = readIntoGrowingBuffer<wchar_t>(256, [name](std::size_t size, wchar_t* buffer) {
		return GetEnvironmentVariableW(name, buffer, static_cast<DWORD>(size));
	});
	if (value.empty() && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
		return std::nullopt;
	}
	return value;
}

// GetModuleFileNameW cuts the path to the buffer and says so only by filling it.
std::filesystem::path modulePath() {
	std::wstring path(MAX_PATH, L'\0');
	for (;;) {
		const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
		// A length equal to the buffer's means a cut path, so the buffer doubles from 260 to 520
		// and on. A failed call returns 0 and ends the loop with an empty path.
		if (length < path.size()) {
			path.resize(length);
			return path;
		}
		path.resize(path.size() * 2);
	}
}

std::filesystem::path currentDirectory() {
	return readIntoGrowingBuffer<wchar_t>(MAX_PATH, [](std::size_t size, wchar_t* buffer) {
		return GetCurrentDirectoryW(static_cast<DWORD>(size), buffer);
	});
}

std::filesystem::path systemFolder() {
	return readIntoGrowingBuffer<wchar_t>(MAX_PATH, [](std::size_t size, wchar_t* buffer) {
		return GetSystemDirectoryW(buffer, static_cast<UINT>(size));
	});
}

std::optional<std::wstring> registryString(HKEY root, const std::wstring& key, const wchar_t* name) {
	std::wstring value(256, L'\0');
	for (;;) {
		// In bytes, and set anew each round because the call overwrites it.
		DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
		const LSTATUS status =
		    RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value.data(), &size);
		if (status == ERROR_SUCCESS) {
			// "abc" comes back as 8 bytes, so 4 units, and the loop then drops the terminator.
			value.resize(size / sizeof(wchar_t));
			while (!value.empty() && value.back() == L'\0') {  // its terminator
				value.pop_back();
			}
			return value;
		}
		if (status != ERROR_MORE_DATA) {
			return std::nullopt;
		}
		// If 600 bytes are needed, the buffer becomes 301 units.
		value.resize(size / sizeof(wchar_t) + 1);  // the size it needs, and one more should it grow meanwhile
	}
}

std::optional<std::string> registryText(HKEY root, const std::wstring& key, const wchar_t* name) {
	const std::optional<std::wstring> value = registryString(root, key, name);
	return value ? std::optional<std::string>(utf8(*value)) : std::nullopt;
}

std::optional<DWORD> registryNumber(HKEY root, const std::wstring& key, const wchar_t* name) {
	DWORD value = 0;
	DWORD size = sizeof(value);
	// The type flag refuses a value that is not a DWORD, which then reads as missing.
	if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) {
		return std::nullopt;
	}
	return value;
}

bool keyExists(HKEY root, const std::wstring& key) {
	HKEY opened = nullptr;
	// A key that this process may not read counts as absent too.
	if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
		return false;
	}
	RegCloseKey(opened);
	return true;
}

// The line is taken by value because CreateProcessW may write into the buffer it is given.
std::optional<DWORD> startAndWait(const wchar_t* program, std::wstring line, bool inheritHandles) {
	STARTUPINFOW startup{};
	startup.cb = sizeof(startup);
	PROCESS_INFORMATION started{};
	if (!CreateProcessW(program, line.data(), nullptr, nullptr, inheritHandles ? TRUE : FALSE, 0, nullptr,
	                    nullptr, &startup, &started)) {
		return std::nullopt;
	}
	// Both handles have an owner from here on, so they close on return, after the wait and the
	// exit code that need the process handle.
	const Handle process(started.hProcess);
	const Handle thread(started.hThread);
	WaitForSingleObject(process.get(), INFINITE);
	DWORD status = 1;
	GetExitCodeProcess(process.get(), &status);
	return status;
}
