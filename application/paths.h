// Windows path rules, as pure functions of their inputs.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Lexically cleans a path: / becomes \, repeated separators merge, "." and ".." resolve.
// A drive ("C:") or share ("\\host\share") at the front is kept as it is.
std::string cleanPath(std::string_view path);

// Joins base and rel with one backslash and cleans the result; an empty base leaves rel alone.
std::string joinPath(std::string_view base, std::string_view rel);

// The folder that holds path: its text before the last backslash ("C:\" for a file at a root).
std::string directoryOf(std::string_view path);

// The temporary directory as used in paths: one trailing backslash dropped, a drive root kept.
std::string trimTempDir(std::string_view dir);

// The executable search of Windows: the working directory, then each directory in pathList,
// each tried with the extensions in pathExt. Gives the full path of the program, or empty text
// when there is none, or when the first match is one that the working directory (or a
// relative entry of pathList) supplies, since a program dropped next to whatever the user
// opened must not run in its place. isFile tells whether a regular file lies at a path.
std::string lookPath(std::string_view name, std::string_view pathList, std::string_view pathExt,
                     std::string_view workingDir, const std::function<bool(const std::string&)>& isFile);
