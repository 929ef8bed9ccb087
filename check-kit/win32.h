// The kit's Win32 helpers, each written once for every kit program: an owned handle, values
// read whole whatever their length (environment, registry, this program's path, the system
// folder), and starting a program and waiting for it. Expected failures (a variable that is
// unset, a value that is not there) are outcomes: nothing.
#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

// A handle closed when it goes out of scope.
struct HandleCloser {
	void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// An environment variable's value, or nothing when it is not set.
std::optional<std::wstring> environmentVariable(const wchar_t* name);

// This program's own file, and its working folder.
std::filesystem::path modulePath();
std::filesystem::path currentDirectory();

// Windows' system folder, C:\Windows\System32: where cmd.exe and msiexec.exe are.
std::filesystem::path systemFolder();

// A registry value, or nothing when it is not there or of another type: a string as stored,
// and as UTF-8 for the checks and the report.
std::optional<std::wstring> registryString(HKEY root, const std::wstring& key, const wchar_t* name);
std::optional<std::string> registryText(HKEY root, const std::wstring& key, const wchar_t* name);
std::optional<DWORD> registryNumber(HKEY root, const std::wstring& key, const wchar_t* name);
bool keyExists(HKEY root, const std::wstring& key);

// Starts program (null: the first word of line) with line, its creation flags none, and waits
// for it alone. Its exit status, or nothing when it could not start. With inheritHandles it
// shares this program's standard handles, as a shell passes them on.
std::optional<DWORD> startAndWait(const wchar_t* program, std::wstring line, bool inheritHandles);
