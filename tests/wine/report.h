// The check kit's report: one small text file that a person who ran the kit can send back. It
// says which Windows ran it, which launcher was checked, and how each case ended, with what
// cmd and the browser received where a case failed; it holds no program files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
