// UTF-16 from Windows as UTF-8, for the records and the report.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

inline std::string utf8(const std::wstring& wide) {
	const int size = static_cast<int>(wide.size());
	const int needed = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
	std::string text(static_cast<std::size_t>(needed), '\0');
	WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), needed, nullptr, nullptr);
	return text;
}

// The same for a path, and for a plain wide string from the API, which would otherwise match
// both the string and the path.
inline std::string utf8(const std::filesystem::path& path) { return utf8(path.wstring()); }
inline std::string utf8(const wchar_t* wide) { return utf8(std::wstring(wide)); }

// UTF-8 as UTF-16, for Windows.
inline std::wstring utf16(const std::string& text) {
	const int size = static_cast<int>(text.size());
	const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
	std::wstring wide(static_cast<std::size_t>(needed), L'\0');
	MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), needed);
	return wide;
}

// A path named in UTF-8 (std::filesystem would read narrow text in the ANSI code page; its
// u8path is deprecated since C++20).
inline std::filesystem::path pathFromUtf8(const std::string& text) { return utf16(text); }
