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

// A new folder of this run's own under TEMP, named NAME-NUMBER, never one that is there already:
// another run's, perhaps under another Wine prefix, whose process numbers repeat this one's.
// Empty when none can be made.
std::filesystem::path makeRunFolder(const std::string& name);

// Removes a folder of the run's and everything in it, trying again for a few seconds: an
// antivirus scanner may hold a program just written there for a moment. Empty when it is gone;
// else a line that names it and why, for the output and the report.
std::string removeFolder(const std::filesystem::path& folder);

// Writes UTF-8 text to standard output as it is: to a console in UTF-16 (WriteConsoleW), which
// no code page can garble, and elsewhere (a pipe, a file) as its bytes.
void print(const std::string& text);

// While it lives, the console's output code page is UTF-8, so that GoogleTest's own lines, which
// it writes with printf, show accented and Persian names as they are: a console's code page is
// the OEM one by default. The console's own comes back at the end, and when the run is stopped
// with Ctrl+C or its window is closed. Nothing changes where the output is no console.
// https://learn.microsoft.com/en-us/windows/console/setconsoleoutputcp
class Utf8Console {
public:
	Utf8Console();
	~Utf8Console();
	Utf8Console(const Utf8Console&) = delete;
	Utf8Console& operator=(const Utf8Console&) = delete;
};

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

private:
	enum Verdict { Passed, Failed, Skipped };
	void add(Verdict verdict, const std::string& name, const std::string& details);

	bool inCase_ = false;
	std::string details_;       // of the case under way
	std::string suiteDetails_;  // of the suite's own set-up and tear-down
	std::size_t suiteDetailsOfCases_ = 0;  // how much of it came before its last case ended
	std::string cases_;  // "verdict  Suite.Case", a line each, with the details of a failure or skip
	std::string skips_;  // "Suite.Case: reason", a line each
	int counts_[3] = {};
};

// Ends a run of the kit: lists the skipped cases and why, writes the report (header, every
// case, the counts) as reportName beside the kit's programs or else under %TEMP%, names it, and
// prints the counts as the very last line, "N passed, M failed, K skipped". With pauseIfAlone,
// waits for Enter when the console is run.cmd's alone, a window that closes when the run ends.
// Returns 1 when a case failed, else 0.
int endRun(const std::string& header, const ReportListener& report, const std::string& reportName,
           bool pauseIfAlone);
