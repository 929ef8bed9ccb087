// Times a program from CreateProcessW to its exit, over a number of runs, and prints the median
// in milliseconds. Each run waits (untimed) for everything the program started to end, in a
// job, so that runs do not overlap. Usage: launch_timer RUNS PROGRAM
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "job.h"

int wmain(int argc, wchar_t** argv) {
	if (argc != 3) {
		std::fprintf(stderr, "usage: launch_timer RUNS PROGRAM\n");
		return 2;
	}
	const int runs = _wtoi(argv[1]);
	LARGE_INTEGER frequency;
	QueryPerformanceFrequency(&frequency);
	std::vector<double> times;
	for (int i = 0; i < runs; ++i) {
		const HANDLE job = CreateJobObjectW(nullptr, nullptr);
		std::wstring line = std::wstring(L"\"") + argv[2] + L"\"";
		STARTUPINFOW startup{};
		startup.cb = sizeof(startup);
		PROCESS_INFORMATION started{};
		LARGE_INTEGER begin, end;
		QueryPerformanceCounter(&begin);
		if (!CreateProcessW(argv[2], line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
		                    &startup, &started)) {
			std::fprintf(stderr, "cannot start the program: %lu\n", GetLastError());
			return 1;
		}
		AssignProcessToJobObject(job, started.hProcess);
		ResumeThread(started.hThread);
		WaitForSingleObject(started.hProcess, INFINITE);
		QueryPerformanceCounter(&end);
		times.push_back(1000.0 * static_cast<double>(end.QuadPart - begin.QuadPart) /
		                static_cast<double>(frequency.QuadPart));
		waitUntilJobIsEmpty(job, INFINITE);
		CloseHandle(started.hThread);
		CloseHandle(started.hProcess);
		CloseHandle(job);
	}
	std::sort(times.begin(), times.end());
	std::printf("%.2f\n", times[times.size() / 2]);
	return 0;
}
