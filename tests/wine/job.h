// Waiting for a program and everything it started: the tests and the benchmark start the program
// suspended in a job object, which the processes it starts join as well.
#pragma once

#include <windows.h>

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
