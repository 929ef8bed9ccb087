// The check kit's report: one small text file that a person who ran the kit can send back. It
// says which Windows ran it, which launcher was checked, and how each case ended, with what
// cmd and the browser received where a case failed; it holds no program files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// Wine's version, or null on Windows.
const char* wineVersion();
inline bool underWine() { return wineVersion() != nullptr; }

// Windows' edition, version, build and revision, and the processor the kit ran on, as x64 or
// as x64 emulated on ARM64.
std::string describeWindows();

// A file's SHA-256 and its Authenticode signer, as Windows judges the signature.
std::string describeFile(const std::filesystem::path& file);

// Collects every case's result for the report: passed, skipped with its reason, or failed with
// its messages.
class ReportListener : public ::testing::EmptyTestEventListener {
public:
	void OnTestPartResult(const ::testing::TestPartResult& part) override;
	void OnTestEnd(const ::testing::TestInfo& test) override;

	const std::string& cases() const { return cases_; }
	const std::string& skips() const { return skips_; }

private:
	std::string details_;  // of the case under way
	std::string cases_;
	std::string skips_;  // "Suite.Case: reason", a line each
};

// Ends a run of the kit: lists the skipped cases and why, writes the report (header, every
// case, the counts) as reportName beside the kit's programs or else under %TEMP%, names it, and
// prints the counts as the very last line, "N passed, M failed, K skipped". With pauseIfAlone,
// waits for Enter when the console is run.cmd's alone, a window that closes when the run ends.
void endRun(const std::string& header, const ReportListener& report, const std::string& reportName,
            bool pauseIfAlone);
