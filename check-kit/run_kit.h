// The run that both kit programs make, the same for each: the console in UTF-8, GoogleTest's
// options and the kit's own, the report's header, the cases, the report and the last lines.
// What differs, a program gives in a KitRun: e2e_test.cpp's and installer_tests_main.cpp's
// wmain are each a few lines.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct KitRun {
	// The report's file name, beside the kit's programs or under TEMP.
	std::string reportName;
	// What the run checks, after the kit's version in the report's first line: "" for the
	// launcher's cases, "the installers, " for theirs.
	std::string subject;
	// Before any case, with the arguments left once GoogleTest's own and --pause-if-alone are
	// taken out: reads them, readies the run and prints its first line. The report's header
	// lines that follow Windows' own; nothing when the run cannot start, which it has said on
	// standard error (the exit status is then 2).
	std::function<std::optional<std::string>(const std::vector<std::wstring>& arguments)> prepare;
	// After every case: takes away what the run made. A line for each thing that stays, which
	// the run prints and adds to the report's header; empty when nothing does.
	std::function<std::string()> tidy;
};

// Runs the kit program's cases as run describes; its exit status: 0 when every case passed or
// skipped, 1 when one failed (or GoogleTest failed for what no case shows), 2 when the run
// could not start. With --pause-if-alone (run.cmd's, on a double-click) it waits for Enter
// before it ends, when the console is run.cmd's alone.
int runKit(int argc, wchar_t** argv, const KitRun& run);
