// Waiting for a program and everything it started: the tests and the benchmark start the program
// suspended in a job object, which the processes it starts join as well.
#pragma once

#include <windows.h>

#include <string>

#include "win32.h"  // Handle

// The job's process counts; false when the job cannot be read.
inline bool readJobAccounting(HANDLE job, JOBOBJECT_BASIC_ACCOUNTING_INFORMATION& accounting) {
	accounting = {};
	return QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
	                                 sizeof(accounting), nullptr) != FALSE;
}

// Waits until no process is left in the job, for timeoutMs at most; false on a time-out, or
// when the job cannot be read, which would otherwise look like an empty job.
inline bool waitUntilJobIsEmpty(HANDLE job, DWORD timeoutMs) {
	for (DWORD waited = 0;; waited += 10) {
		JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting;
		if (!readJobAccounting(job, accounting)) {
			return false;
		}
		if (accounting.ActiveProcesses == 0) {
			return true;
		}
		if (waited >= timeoutMs) {
			return false;
		}
		Sleep(10);
	}
}

// How many processes have been in the job in all, ended ones included.
inline DWORD processesSeenByJob(HANDLE job) {
	JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting;
	return readJobAccounting(job, accounting) ? accounting.TotalProcesses : 0;
}

struct JobRun {
	// Empty when the program ran in the job; otherwise the Win32 call that failed, with error.
	// A program that could not join the job was ended before it ran a single instruction: what
	// it would start could not be waited for, and a case would read its records too early.
	std::string failedCall;
	DWORD error = 0;
	bool ended = false;    // the program ended within the bound
	bool emptied = false;  // and everything it started, within the bound again
	DWORD exitCode = 1;
	DWORD processes = 0;  // that the job saw, the program included
};

// What went wrong, for a failure message: the call, its error, and what a refused assignment
// means.
inline std::string describeFailure(const JobRun& run) {
	std::string text = run.failedCall + " failed with error " + std::to_string(run.error);
	if (run.failedCall == "AssignProcessToJobObject") {
		text += ": this program itself runs in a job that lets no process it starts join another, "
		        "so the checks cannot see what the program starts";
	} else if (run.error == ERROR_INTERNAL_ERROR) {
		// Seen only under Wine: the new process ends before its first instruction when the
		// kernel has placed its heap where Wine maps the shared user data page. Wine run with
		// address-space randomization off (setarch -R) cannot meet it.
		text += ": the program ended while it was being started (under Wine: Wine's own start-up, "
		        "which a run under setarch -R avoids)";
	}
	return text;
}

using AssignProcessToJobObjectFunction = BOOL(WINAPI*)(HANDLE job, HANDLE process);

// Starts program (with the command line given, the environment block, UTF-16, or null for this
// one's, and the working folder, or null for this one's) suspended in a job of its own, so
// that everything it starts joins the job, and waits until the program and then the job have
// ended, timeoutMs for each. Closing the job ends whatever is still in it. Any call that fails
// is named in the result, and the program then does not run. The assignment is Windows' own;
// a test offers one that fails, which Wine's never does.
inline JobRun runInJob(const std::wstring& program, std::wstring line, wchar_t* environment,
                       const wchar_t* folder, DWORD timeoutMs,
                       AssignProcessToJobObjectFunction assign = &AssignProcessToJobObject) {
	JobRun run;
	const auto fail = [&run](const char* call) {
		run.failedCall = call;
		run.error = GetLastError();
		return run;
	};
	const Handle job(CreateJobObjectW(nullptr, nullptr));
	if (!job) {
		return fail("CreateJobObjectW");
	}
	JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
	limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
	if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
		return fail("SetInformationJobObject");
	}
	STARTUPINFOW startup{};
	startup.cb = sizeof(startup);
	PROCESS_INFORMATION started{};
	if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
	                    CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, environment, folder, &startup, &started)) {
		return fail("CreateProcessW");
	}
	const Handle process(started.hProcess);
	const Handle thread(started.hThread);
	if (!assign(job.get(), process.get())) {
		fail("AssignProcessToJobObject");
		TerminateProcess(process.get(), 1);
		WaitForSingleObject(process.get(), INFINITE);
		return run;
	}
	ResumeThread(thread.get());
	run.ended = WaitForSingleObject(process.get(), timeoutMs) == WAIT_OBJECT_0;
	GetExitCodeProcess(process.get(), &run.exitCode);
	run.emptied = waitUntilJobIsEmpty(job.get(), timeoutMs);
	run.processes = processesSeenByJob(job.get());
	return run;
}
