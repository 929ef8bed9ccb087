// What the report says of where the kit ran and of what it checked: Windows (or Wine) and the
// processor, and a file's SHA-256 and Authenticode signer as Windows judges them.
#pragma once

#include <filesystem>
#include <string>

// Wine's version, or null on Windows.
const char* wineVersion();
inline bool underWine() { return wineVersion() != nullptr; }

// "on Windows", or "under Wine VERSION": where the kit ran, for its first line and report.
std::string whereItRuns();

// Windows' edition, version, build and revision, and the processor the kit ran on, as x64 or
// as x64 emulated on ARM64.
std::string describeWindows();

// A file's SHA-256 and its Authenticode signer, as Windows judges the signature.
std::string describeFile(const std::filesystem::path& file);
