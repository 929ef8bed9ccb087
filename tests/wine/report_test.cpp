// The check kit's report counts what really happened: planted suites run with its listener, and
// the counts and the cases listed must be these. GoogleTest skips the cases of a suite whose
// set-up failed, and counts a failed tear-down as no case at all: the report must count both as
// failures, and list exactly the cases it counts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "report.h"

namespace {

class SetUpFails : public ::testing::Test {
protected:
	static void SetUpTestSuite() { FAIL() << "no folder for the suite"; }
};
TEST_F(SetUpFails, First) {}
TEST_F(SetUpFails, Second) {}

class TearDownFails : public ::testing::Test {
protected:
	static void TearDownTestSuite() { ADD_FAILURE() << "the folder stays"; }
};
TEST_F(TearDownFails, Passes) {}

TEST(Plain, Passes) {}
TEST(Plain, Skips) { GTEST_SKIP() << "not on this machine"; }
TEST(Plain, Fails) { FAIL() << "wrong line"; }

}  // namespace

int main(int argc, char** argv) {
	::testing::InitGoogleTest(&argc, argv);
	auto* report = new ReportListener;  // GoogleTest owns it
	::testing::UnitTest::GetInstance()->listeners().Append(report);
	if (RUN_ALL_TESTS() == 0) {
		std::printf("FAILED: GoogleTest says the planted failures passed\n");
		return 1;
	}

	const std::string listed = [&] {
		std::string verdicts;  // the cases' lines alone, without their details
		const std::string& cases = report->cases();
		for (std::size_t at = 0; at < cases.size(); at = cases.find('\n', at) + 1) {
			if (cases[at] != ' ') {
				verdicts += cases.substr(at, cases.find('\n', at) - at + 1);
			}
		}
		return verdicts;
	}();
	const std::string expected =
	    "FAILED  SetUpFails.First\n"
	    "FAILED  SetUpFails.Second\n"
	    "passed  TearDownFails.Passes\n"
	    "FAILED  TearDownFails (its tear-down)\n"
	    "passed  Plain.Passes\n"
	    "skipped  Plain.Skips\n"
	    "FAILED  Plain.Fails\n";
	bool good = listed == expected;
	good = good && report->passed() == 2 && report->failed() == 4 && report->skipped() == 1;
	good = good && report->skips() == "Plain.Skips: not on this machine\n";
	good = good && report->cases().find("the set-up of SetUpFails failed:\n    Failed\n    no folder for the suite") !=
	                   std::string::npos;
	good = good && report->cases().find("the folder stays") != std::string::npos;
	std::printf("%s: %d passed, %d failed, %d skipped, the cases:\n%s", good ? "as planted" : "FAILED",
	            report->passed(), report->failed(), report->skipped(), report->cases().c_str());
	return good ? 0 : 1;
}
