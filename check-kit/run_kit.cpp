/*
 * Carries a kit program from its arguments to its exit status. The order matters: GoogleTest takes
 * out its own options before prepare sees the rest, and tidy runs before the report is written, so
 * that whatever it could not remove is named in the header.
 */
#include "run_kit.h"

#include <gtest/gtest.h>

#include "console.h"
#include "description.h"
#include "report.h"
#include "utf8.h"

int runKit(int argc, wchar_t** argv, const KitRun& run) {
	const Utf8Console console;
	::testing::InitGoogleTest(&argc, argv);
	bool pauseIfAlone = false;
	std::vector<std::wstring> arguments;
	for (int i = 1; i < argc; ++i) {
		if (std::wstring(argv[i]) == L"--pause-if-alone") {
			pauseIfAlone = true;
		} else {
			arguments.push_back(argv[i]);
		}
	}
	const std::optional<std::string> lines = run.prepare(arguments);
	if (!lines) {
		// Nothing has been registered or run yet, so neither tidy nor the report follows.
		return 2;
	}
	std::string header = "Velmora check kit " VELMORA_VERSION ", " + run.subject + whereItRuns() + "\n" +
	                     describeWindows() + "\n" + *lines;
	// GoogleTest deletes its listeners at the program's end, not after RUN_ALL_TESTS, so the
	// results can still be read below.
	auto* report = new ReportListener;  // GoogleTest owns it
	::testing::UnitTest::GetInstance()->listeners().Append(report);

	// GoogleTest's own status, besides the report's counts: it also fails for what no case shows.
	const int status = RUN_ALL_TESTS();

	const std::string left = run.tidy();
	print(left);
	header += left;
	if (!report->skips().empty()) {
		print("\nskipped, and why:\n" + report->skips());
	}
	const std::filesystem::path written = writeReport(run.reportName, header, *report);
	print(written.empty() ? "\nno report: neither the kit's folder nor %TEMP% can be written\n"
	                      : "\nreport, to send back: " + utf8(written) + "\n");
	printLastLine(report->counts(), report->failed() != 0);
	if (pauseIfAlone) {
		pauseIfConsoleIsRunCmdsAlone();
	}
	return status != 0 || report->failed() != 0 ? 1 : 0;
}
