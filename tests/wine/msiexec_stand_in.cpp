// Stands in for msiexec.exe in a Wine prefix of the check kit's MSI cases: it appends its command
// line, a line each, to the file that VELMORA_TEST_MSIEXEC_RECORD names, and answers 1618
// (ERROR_INSTALL_ALREADY_RUNNING: another installation is under way, as Windows Update's may be)
// to its first two calls, then 0. It installs nothing. Wine's own msiexec makes no System Restore
// point, which MSIFASTINSTALL spares, and never answers 1618: the line and the retries show here.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "utf8.h"
#include "win32.h"

int wmain() {
	const std::filesystem::path record = environmentVariable(L"VELMORA_TEST_MSIEXEC_RECORD").value_or(L"");
	if (record.empty()) {
		return ERROR_INVALID_PARAMETER;
	}
	int calls = 0;
	{
		std::ifstream in(record);
		for (std::string line; std::getline(in, line);) {
			++calls;
		}
	}
	std::ofstream(record, std::ios::app | std::ios::binary) << utf8(GetCommandLineW()) << "\n";
	return calls < 2 ? ERROR_INSTALL_ALREADY_RUNNING : 0;
}
