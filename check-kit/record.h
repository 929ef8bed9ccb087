// What a recording stand-in saw of its own start, the one format that the stand-ins write
// (recorder.cpp), the launcher's cases read (e2e_test.cpp) and the tests' Python reads again
// (tests/wine/kit_prefix.py, by the same names). The file that VELMORA_TEST_RECORD names holds a
// record for each start, in the order they came, each a line per field and "end":
//
//   role=<the stand-in's own file name without .exe: cmd, msedge, chrome, ...>
//   exe=<its full path>
//   cwd=<its working directory>
//   line=<its command line, exactly>
//   arg=<each argument after the program name, as CommandLineToArgvW splits them>
//   then its facts, one key each:
//   stdin=, stdout=, stderr=<what each standard handle is: console, char (a character device
//     that is no console, such as NUL), pipe, disk or none>
//   console=<none, own or shared (with another process), and whether it has a window>
//   startup=<STARTUPINFO's dwFlags in hexadecimal, and wShowWindow when they say to use it>
//   priority=<the priority class, in hexadecimal>
//   pathLength=<the length of PATH, in UTF-16 units>
//   parent=<cmd's stand-in alone: ended when the process that started it ended within a
//     minute, else running>
//   end
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

inline constexpr const wchar_t* recordFileVariable = L"VELMORA_TEST_RECORD";

struct Record {
	std::string role, exe, cwd, line;
	std::vector<std::string> args;
	std::map<std::string, std::string> facts;  // the rest, by key
};

// A record as the file holds it, its "end" line included.
std::string formatRecord(const Record& record);

// Every record in the file, in order; none when there is no file.
std::vector<Record> readRecords(const std::filesystem::path& file);
