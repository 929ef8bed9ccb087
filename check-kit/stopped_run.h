// A run stopped half-way. The marker says what a run has made that it must take away again: its
// own TEMP, written when the run starts, and which installer a case is installing, before it
// installs. A case takes its line away once it has removed what it installed, and the run takes
// the marker away at its end. A run stopped in between (Ctrl+C, the window closed, the machine
// switched off) leaves the marker, and the next run removes what it names before any case,
// rather than skipping as if the person had installed Velmora.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The marker, %LOCALAPPDATA%\velmora-check-installing.txt, as this run keeps it.
class Ledger {
public:
	Ledger();

	// What an earlier run stopped half-way left: it removes what it can, and what it cannot (an
	// install it lacks the rights for) stays named in the marker. A line each for the output and
	// the report; none when no run was stopped. newerMsi: one of Velmora's MSIs, for the code
	// that every version shares.
	std::string undoStoppedRun(const std::filesystem::path& newerMsi);

	// From now on the marker names this run's own TEMP.
	void begin(const std::filesystem::path& runTemp);

	// Before a case installs ("per-user", "per-machine"), and once it has removed what it
	// installed.
	void markInstalling(const char* installer);
	void unmark();

	// At the run's end: the marker goes, unless something it names is still there.
	void end();

private:
	struct Marked {
		std::string temp;
		std::vector<std::string> installing;
	};
	Marked read() const;
	void write(const std::string& installing) const;

	std::filesystem::path marker_;
	std::filesystem::path runTemp_;
	std::string stillInstalled_;  // what a stopped run left installed that this one cannot remove
};
