// The installers' run's own TEMP, for everything the installers and the cases put there (the
// uninstaller's copy of itself, the browser profile the uninstall case makes, Windows
// Installer's log), so that the person's own, their browser profile included, is never
// touched.
#pragma once

#include <filesystem>
#include <string>

// A new one, named velmora-check-installers-NUMBER under the person's TEMP; empty when none can
// be made.
std::filesystem::path makeInstallersTemp();

// Whether folder is one that makeInstallersTemp made, by its name: a stopped run's marker may
// name it, and nothing else is ever removed.
bool isInstallersTemp(const std::filesystem::path& folder);

// Removes such a folder, with the restart-time deletions asked for in it (pending_renames.h),
// which would otherwise report a restart pending; empty when it is gone, else a line saying
// what stays.
std::string removeInstallersTemp(const std::filesystem::path& folder);
