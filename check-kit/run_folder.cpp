/*
 * Makes folders under TEMP that no other run holds, and removes them with retries.
 */
#include "run_folder.h"

#include <windows.h>

#include "utf8.h"

std::filesystem::path makeRunFolder(const std::string& name) {
	std::error_code error;
	const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
	// Creating the folder is itself the test for a free name, so two runs cannot take the same
	// one. If NAME-120 exists, NAME-121 is next; another error ends the search.
	for (unsigned number = GetCurrentProcessId(); !error; ++number) {
		const std::filesystem::path folder = temp / (name + "-" + std::to_string(number));
		if (CreateDirectoryW(folder.c_str(), nullptr)) {
			return folder;
		}
		if (GetLastError() != ERROR_ALREADY_EXISTS) {
			break;
		}
	}
	return {};
}

std::string removeFolder(const std::filesystem::path& folder) {
	std::error_code error;
	for (int attempt = 1;; ++attempt) {
		error.clear();
		std::filesystem::remove_all(folder, error);
		if (!error && !std::filesystem::exists(folder)) {
			return "";
		}
		// Five attempts, with four pauses of a second between them.
		if (attempt == 5) {
			break;
		}
		Sleep(1000);
	}
	return "cannot remove " + utf8(folder) + " (" + (error ? error.message() : "it is still there") +
	       "): remove it by hand\n";
}
