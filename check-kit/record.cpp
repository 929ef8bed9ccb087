/*
 * Turns records into lines of key=value text and back. The reader fills one pending record and
 * hands it over at its "end" line, so both functions must agree on the keys, and a value must hold
 * no line break.
 */
#include "record.h"

#include <fstream>
#include <utility>

std::string formatRecord(const Record& record) {
	std::string text = "role=" + record.role + "\nexe=" + record.exe + "\ncwd=" + record.cwd +
	                   "\nline=" + record.line + "\n";
	for (const std::string& arg : record.args) {
		text += "arg=" + arg + "\n";
	}
	for (const auto& [key, value] : record.facts) {
		text += key + "=" + value + "\n";
	}
	return text + "end\n";
}

std::vector<Record> readRecords(const std::filesystem::path& file) {
	std::vector<Record> records;
	std::ifstream in(file, std::ios::binary);
	Record current;
	for (std::string line; std::getline(in, line);) {
		const std::size_t eq = line.find('=');
		const std::string key = line.substr(0, eq);
		// The first '=' alone splits: "arg=--a=b" gives the key "arg" and the value "--a=b".
		const std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
		if (key == "role") {
			current.role = value;
		} else if (key == "exe") {
			current.exe = value;
		} else if (key == "cwd") {
			current.cwd = value;
		} else if (key == "line") {
			current.line = value;
		} else if (key == "arg") {
			current.args.push_back(value);
		} else if (key == "end") {
			// The exchange leaves an empty record, so no argument or fact carries over into the
			// next start. Lines with no "end" after them are dropped.
			records.push_back(std::exchange(current, {}));
		} else {
			current.facts[key] = value;
		}
	}
	return records;
}
