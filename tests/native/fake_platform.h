// A scripted stand-in for the operating system, for driving the launcher's entry routine.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform.h"

namespace fake {

struct Process {
	std::string program;
	std::string commandLine;
	std::string workingDirectory;
};

struct Machine {
	// What the launcher will find.
	std::map<std::string, std::string> environment;
	std::map<std::string, platform::FileKind> files;  // by exact path
	std::string currentDirectory;
	std::string tempPath;
	bool createProcessFails = false;

	// What it did.
	std::vector<std::string> fileQueries;
	std::vector<Process> processes;
};

// The machine that the platform functions of this build act on; tests set it up afresh.
Machine& machine();

}  // namespace fake
