// The folders a run makes under TEMP for itself, and their removal.
#pragma once

#include <filesystem>
#include <string>

// A new folder of this run's own under TEMP, named NAME-NUMBER, never one that is there already:
// another run's, perhaps under another Wine prefix, whose process numbers repeat this one's.
// Empty when none can be made.
std::filesystem::path makeRunFolder(const std::string& name);

// Removes a folder of the run's and everything in it, trying again for a few seconds: an
// antivirus scanner may hold a program just written there for a moment. Empty when it is gone;
// else a line that names it and why, for the output and the report.
std::string removeFolder(const std::filesystem::path& folder);
