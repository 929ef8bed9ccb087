// What the installers' run (installer_tests_main.cpp) hands its cases (per_user_installer_test.cpp,
// msi_test.cpp), and all it hands them: the kit's folder, its two releases, and the ledger in
// which a case notes what it installs before it installs it. The run sets it once, before any
// case; a case's fixture derives from InstallerCase and reads it with run().
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "stopped_run.h"

struct Release {
	std::array<int, 3> number{};
	std::string version;  // as in the files' names, "1.2.3"
	std::filesystem::path setup, msi;
};

struct InstallerRun {
	std::filesystem::path kitFolder;  // holds velmora.exe and both releases' installers
	Release older, newer;
	Ledger* ledger = nullptr;
};

class InstallerCase : public ::testing::Test {
public:
	static void handIn(const InstallerRun& run) { run_ = &run; }

protected:
	static const InstallerRun& run() { return *run_; }

private:
	static inline const InstallerRun* run_ = nullptr;
};
