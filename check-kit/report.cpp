/*
 * Gathers GoogleTest's events into the report's text and writes it out. Messages collect in one
 * buffer for the case under way and another for its suite; when a case or suite ends, they go with
 * a verdict to add, which keeps the text, the skip reasons and the counts in step. The handlers
 * depend on GoogleTest's order of events, since each uses what earlier ones cleared or noted.
 */
#include "report.h"

#include <fstream>

#include "win32.h"

void ReportListener::OnTestSuiteStart(const ::testing::TestSuite&) {
	suiteDetails_.clear();
	suiteDetailsOfCases_ = 0;
}

void ReportListener::OnTestStart(const ::testing::TestInfo&) { inCase_ = true; }

void ReportListener::OnTestPartResult(const ::testing::TestPartResult& part) {
	if (part.failed() || part.skipped()) {
		std::string text = part.message();
		// Indents the lines after the first: "a\nb" becomes "a\n    b". Stepping by 5 passes the
		// line break and its four spaces, so the same break is not found again.
		for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 5) {
			text.replace(at, 1, "\n    ");
		}
		// Outside a case: the suite's own set-up or tear-down.
		(inCase_ ? details_ : suiteDetails_) += "    " + text + "\n";
	}
}

void ReportListener::add(Verdict verdict, const std::string& name, const std::string& details) {
	// In the order of Verdict, whose values index both these words and counts_.
	static constexpr const char* words[] = {"passed", "FAILED", "skipped"};
	cases_ += std::string(words[verdict]) + "  " + name + "\n" + details;
	if (verdict == Skipped) {
		const std::size_t start = details.find_first_not_of(' ');
		// The skip list gets the first line alone, without its indent: "    no Edge\n    more\n"
		// gives "no Edge".
		const std::string reason = start == std::string::npos ? "" : details.substr(start);
		skips_ += name + ": " + reason.substr(0, reason.find('\n')) + "\n";
	}
	++counts_[verdict];
}

void ReportListener::OnTestEnd(const ::testing::TestInfo& test) {
	const std::string name = std::string(test.test_suite_name()) + "." + test.name();
	const ::testing::TestResult& result = *test.result();
	const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
	// Asked before the case's own result, which would otherwise list these cases as skipped.
	if (suite != nullptr && suite->ad_hoc_test_result().Failed()) {
		// GoogleTest skips the cases of a suite whose set-up failed: they failed.
		add(Failed, name, "    the set-up of " + std::string(suite->name()) + " failed:\n" + suiteDetails_);
	} else if (result.Failed()) {
		add(Failed, name, details_);
	} else if (result.Skipped()) {
		add(Skipped, name, details_);
	} else {
		add(Passed, name, "");
	}
	details_.clear();
	inCase_ = false;
	// Suite messages up to here are accounted for, so a set-up failure is not reported again as a
	// tear-down. With 40 characters noted here and 65 at the suite's end, the last 25 are the
	// tear-down's.
	suiteDetailsOfCases_ = suiteDetails_.size();
}

void ReportListener::OnTestSuiteEnd(const ::testing::TestSuite& suite) {
	// What failed after its last case: its tear-down, a failed case of its own.
	if (suiteDetails_.size() > suiteDetailsOfCases_) {
		add(Failed, std::string(suite.name()) + " (its tear-down)",
		    suiteDetails_.substr(suiteDetailsOfCases_));
	}
}

std::string ReportListener::counts() const {
	return std::to_string(passed()) + " passed, " + std::to_string(failed()) + " failed, " +
	       std::to_string(skipped()) + " skipped";
}

std::filesystem::path writeReport(const std::string& name, const std::string& header,
                                  const ReportListener& report) {
	const std::string text = header + "\n" + report.cases() + "\n" + report.counts() + "\n";
	for (const std::filesystem::path& folder :
	     {modulePath().parent_path(), std::filesystem::temp_directory_path()}) {
		const std::filesystem::path file = folder / name;
		std::ofstream out(file, std::ios::binary | std::ios::trunc);
		// The flush brings out a write error while the text is still buffered, so that the next
		// folder can be tried.
		if (out << text && out.flush()) {
			return file;
		}
	}
	return {};
}
