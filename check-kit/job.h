// Waiting for a program and everything it started: the tests and the benchmark start the program
// suspended in a job object, which the processes it starts join as well.
#pragma once

#include <windows.h>

#include <string>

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
	bool started = false;  // CreateProcessW succeeded; else error is its GetLastError
	DWORD error = 0;
	bool ended = false;    // the program ended within the bound
	bool emptied = false;  // and everything it started, within the bound again
	DWORD exitCode = 1;
	DWORD processes = 0;  // that the job saw, the program included
};

// Starts program (with the command line given, the environment block, UTF-16, or null for this
// one's, and the working folder, or null for this one's) suspended in a job of its own, so
// that everything it starts joins the job, and waits until the program and then the job have
// ended, timeoutMs for each. Closing the job ends whatever is still in it.
inline JobRun runInJob(const std::wstring& program, std::wstring line, wchar_t* environment,
                       const wchar_t* folder, DWORD timeoutMs) {
	JobRun run;
	const HANDLE job = CreateJobObjectW(nullptr, nullptr);
	JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
	limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
	SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
	STARTUPINFOW startup{};
	startup.cb = sizeof(startup);
	PROCESS_INFORMATION started{};
	run.started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
	                             CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, environment, folder, &startup,
	                             &started) != FALSE;
	if (!run.started) {
		run.error = GetLastError();
	} else {
		AssignProcessToJobObject(job, started.hProcess);
		ResumeThread(started.hThread);
		run.ended = WaitForSingleObject(started.hProcess, timeoutMs) == WAIT_OBJECT_0;
		GetExitCodeProcess(started.hProcess, &run.exitCode);
		run.emptied = waitUntilJobIsEmpty(job, timeoutMs);
		run.processes = processesSeenByJob(job);
		CloseHandle(started.hThread);
		CloseHandle(started.hProcess);
	}
	CloseHandle(job);
	return run;
}
