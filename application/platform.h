// The few operating-system calls the launcher makes. platform_win32.cpp implements them for the
// executable; the native tests link a fake instead. Text is UTF-8 on this side of the seam.
#pragma once

#include <string>

namespace platform {

// GetEnvironmentVariableW: the variable's value, or empty text when it is unset.
std::string getEnvironmentVariable(const std::string& name);

// GetCurrentDirectoryW: the working directory, or empty text if it cannot be read.
std::string getCurrentDirectory();

enum class FileKind { none, file, directory };

// CreateFileW plus GetFileInformationByHandle: what lies at path after following links;
// none for anything that cannot be opened (missing, access refused, malformed path).
FileKind getFileKind(const std::string& path);

// GetTempPath2W where the system has it, else GetTempPathW: the temporary directory as the
// system reports it (usually with a trailing backslash), or empty text on failure.
std::string getTempPath();

// CreateProcessW: starts program with commandLine in workingDirectory, inheriting the
// environment, with standard input, output and error on NUL. Does not wait; keeps no handle.
// Returns false when no process was created.
bool createProcess(const std::string& program, const std::string& commandLine,
                   const std::string& workingDirectory);

}  // namespace platform
