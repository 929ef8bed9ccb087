// The kit's runInJob when the job cannot be joined, as on a Windows whose jobs do not nest
// (Windows 7, or a parent job that forbids it): Wine's assignment never fails, so a stand-in
// refuses it here. The program must then never run, and the failure must name the call.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "job.h"
#include "win32.h"

namespace {

BOOL WINAPI refuseAssignment(HANDLE, HANDLE) {
	SetLastError(ERROR_ACCESS_DENIED);
	return FALSE;
}

TEST(RunInJob, RunsNothingWhenTheJobCannotBeJoinedAndNamesTheCall) {
	const std::filesystem::path trace = std::filesystem::temp_directory_path() / "velmora-job-test-ran.txt";
	std::filesystem::remove(trace);
	const std::wstring cmd = (systemFolder() / "cmd.exe").wstring();

	const JobRun run = runInJob(cmd, L"cmd /d /c echo ran>\"" + trace.wstring() + L"\"", nullptr, nullptr,
	                            120000, &refuseAssignment);

	EXPECT_EQ(run.failedCall, "AssignProcessToJobObject");
	EXPECT_EQ(run.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
	EXPECT_EQ(describeFailure(run).rfind("AssignProcessToJobObject failed with error 5: ", 0), 0u)
	    << describeFailure(run);
	EXPECT_FALSE(run.ended);
	EXPECT_FALSE(std::filesystem::exists(trace)) << "the program ran outside the job";
	std::filesystem::remove(trace);
}

TEST(RunInJob, RunsTheProgramToItsEndWhenTheJobIsJoined) {
	const std::wstring cmd = (systemFolder() / "cmd.exe").wstring();

	const JobRun run = runInJob(cmd, L"cmd /d /c exit 7", nullptr, nullptr, 120000);

	EXPECT_EQ(run.failedCall, "");
	EXPECT_TRUE(run.ended && run.emptied);
	EXPECT_EQ(run.exitCode, 7u);
}

}  // namespace
