/*
 * Keeps a text file that tells the next run what this one has yet to clean up. Each write replaces
 * the whole file from the run's TEMP, an install that could not be undone, and the installer now
 * at work. undoStoppedRun must come before begin, which overwrites what the earlier run left
 * there.
 */
#include "stopped_run.h"

#include <windows.h>
// after windows.h, which it needs
#include <knownfolders.h>

#include <fstream>

#include "installed_state.h"
#include "installers_temp.h"
#include "per_machine_install.h"
#include "per_user_install.h"

Ledger::Ledger() : marker_(knownFolder(FOLDERID_LocalAppData) / "velmora-check-installing.txt") {}

void Ledger::write(const std::string& installing) const {
	std::ofstream out(marker_, std::ios::binary | std::ios::trunc);
	// Written as UTF-8 and read back the same way, so a folder name outside the ANSI code page
	// survives.
	const std::u8string temp = runTemp_.u8string();
	out << "temp " << std::string(temp.begin(), temp.end()) << "\n";
	// stillInstalled_ goes into every write, so unmark, which passes an empty name, does not lose
	// it. With "per-machine" left over and "per-user" under way, the file gets two "installing"
	// lines.
	for (const std::string& installer : {stillInstalled_, installing}) {
		if (!installer.empty()) {
			out << "installing " << installer << "\n";
		}
	}
}

Ledger::Marked Ledger::read() const {
	Marked marked;
	std::ifstream in(marker_, std::ios::binary);
	for (std::string line; std::getline(in, line);) {
		if (line.starts_with("temp ")) {
			marked.temp = line.substr(5);
		} else if (line.starts_with("installing ")) {
			marked.installing.push_back(line.substr(11));
		}
	}
	return marked;
}

std::string Ledger::undoStoppedRun(const std::filesystem::path& newerMsi) {
	const Marked stopped = read();
	std::string said;
	if (!stopped.temp.empty()) {
		// Its own TEMP, by the name this program gives one, and nothing else.
		const std::filesystem::path folder(std::u8string(stopped.temp.begin(), stopped.temp.end()));
		const std::string left = isInstallersTemp(folder) ? removeInstallersTemp(folder) : "";
		said = left.empty() ? "A run stopped half-way had left its folder under TEMP: removed it first\n"
		                    : "A run stopped half-way had left its folder under TEMP, and it " + left;
	}
	for (const std::string& installer : stopped.installing) {
		// Any other name takes the per-user removal.
		const bool machine = installer == "per-machine";
		if (machine && !elevated()) {
			// Remembered for later writes, so that a run with the rights can still find it.
			stillInstalled_ = installer;
			said +=
			    "A run stopped half-way left Velmora's MSI installed, which needs administrator rights to "
			    "remove: run run.cmd --installers from a Command Prompt opened with \"Run as "
			    "administrator\"\n";
		} else if (!(machine ? removePerMachineInstall(PerMachinePlaces(newerMsi))
		                     : removePerUserInstall(PerUserPlaces{}))) {
			stillInstalled_ = installer;
			said += "A run stopped half-way left Velmora installed (" + installer +
			        "), and it cannot be removed\n";
		} else {
			said +=
			    "A run stopped half-way had left Velmora installed (" + installer + "): removed it first\n";
		}
	}
	return said;
}

void Ledger::begin(const std::filesystem::path& runTemp) {
	runTemp_ = runTemp;
	write("");
}

void Ledger::markInstalling(const char* installer) { write(installer); }

void Ledger::unmark() { write(""); }

void Ledger::end() {
	// Asks the disk and the marker itself, so a case that never reached unmark also keeps the
	// marker. The run's TEMP must be removed before this call, or the marker stays for the next
	// run.
	if (!std::filesystem::exists(runTemp_) && read().installing.empty()) {
		std::error_code ignored;
		std::filesystem::remove(marker_, ignored);
	}
}
