// Waiting for a program and everything it started: the tests and the benchmark start the program
// suspended in a job object, which the processes it starts join as well.
#pragma once

#include <windows.h>

// Waits until no process is left in the job, for timeoutMs at most; false on a time-out.
inline bool waitUntilJobIsEmpty(HANDLE job, DWORD timeoutMs) {
	for (DWORD waited = 0;; waited += 10) {
		JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
		QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof(accounting),
		                          nullptr);
		if (accounting.ActiveProcesses == 0) {
			return true;
		}
		if (waited >= timeoutMs) {
			return false;
		}
		Sleep(10);
	}
}
