// The check kit's report: one small text file that a person who ran the kit can send back. It
// says which Windows ran it, which launcher was checked, and how each case ended, with what
// cmd and the browser received where a case failed; it holds no program files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// Collects every case's result for the report, and counts them: passed; skipped, with its
// reason; or failed, with its messages. A case of a suite whose set-up failed counts as failed
// (GoogleTest marks it skipped), and a suite whose tear-down failed counts as a failed case of
// its own, so that nothing that failed reads as a skip or a pass.
class ReportListener : public ::testing::EmptyTestEventListener {
public:
	void OnTestSuiteStart(const ::testing::TestSuite& suite) override;
	void OnTestStart(const ::testing::TestInfo& test) override;
	void OnTestPartResult(const ::testing::TestPartResult& part) override;
	void OnTestEnd(const ::testing::TestInfo& test) override;
	void OnTestSuiteEnd(const ::testing::TestSuite& suite) override;

	const std::string& cases() const { return cases_; }
	const std::string& skips() const { return skips_; }
	int passed() const { return counts_[Passed]; }
	int failed() const { return counts_[Failed]; }
	int skipped() const { return counts_[Skipped]; }
	// "N passed, M failed, K skipped": the report's last line, and the run's.
	std::string counts() const;

private:
	enum Verdict { Passed, Failed, Skipped };
	void add(Verdict verdict, const std::string& name, const std::string& details);

	bool inCase_ = false;
	std::string details_;                  // of the case under way
	std::string suiteDetails_;             // of the suite's own set-up and tear-down
	std::size_t suiteDetailsOfCases_ = 0;  // how much of it came before its last case ended
	std::string cases_;  // "verdict  Suite.Case", a line each, with the details of a failure or skip
	std::string skips_;  // "Suite.Case: reason", a line each
	int counts_[3] = {};
};

// Writes the report, the header, every case and the counts, as name beside the kit's programs,
// or under TEMP when the kit's folder is not writable (a read-only share, a zip opened in
// place). Where it went, or empty when neither can be written.
std::filesystem::path writeReport(const std::string& name, const std::string& header,
                                  const ReportListener& report);
