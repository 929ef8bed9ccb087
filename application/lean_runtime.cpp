// Why this file exists: velmora.exe links no C runtime. It starts at velmoraStart below, not at
// mingw-w64's start-up code, which would parse a command line the launcher never reads, set up
// stdio, atexit tables and TLS callbacks, and import msvcrt.dll, a system component that
// Microsoft documents as not meant for applications. In its place this file gives the little
// that the compiler and libstdc++ still call: the entry point, operator new and delete on the
// process heap, libstdc++'s __throw_* helpers (the build has no exceptions; each ends the
// process quietly with status 3, as a failed allocation did before), and the C names of the
// memory functions in memory.cpp. libgcc stays linked for its stack probe, ___chkstk_ms.
//
// When a change reaches for more of the runtime, the build says so:
// - a C function (printf, malloc, strcmp, ...): the link fails with "undefined reference to
//   `NAME'". Do without it, or add it here if it is as small as these;
// - a __throw_* helper that is not here: libstdc++'s own is linked, which throws, and the
//   exception runtime and its demangler fail the link the same way, on free, realloc, strcmp
//   and the like. Add the helper here, like the others;
// - a global object with a destructor fails the link on atexit, and a thread_local on
//   __emutls_get_address; a global with only a constructor links, but its constructor would
//   never run: tests/image/check_image.py fails on a non-empty constructor or TLS table, and
//   on any import but KERNEL32.dll. Make such an object a local instead.
// - "`NAME' referenced in section ... defined in discarded section ... (symbol from plugin)":
//   the compiler wrote a call to NAME itself, after link-time optimisation had dropped NAME
//   as called by nobody. GCC does that for __main at the top of main whenever main is not
//   inlined into velmoraStart, and for memcpy and the like where it turns a loop into a call.
//   Mark the definition here [[gnu::used]], as those below are.
// - a member of a library template that libstdc++'s headers declare "extern template", such as
//   std::string's _M_replace_cold with GCC 13 and later: the call goes to libstdc++'s own copy,
//   whose object holds all of std::string compiled with exceptions, and the link fails on what
//   that needs: _Unwind_Resume, abort, free, pthread_mutex_lock, __emutls_get_address and the
//   like. The link map (-Wl,-Map,FILE) names the member under "Archive member included to satisfy
//   reference by file". Instantiate it here, as below, so that it is compiled with the launcher.
#include <windows.h>

#include <cstddef>
#include <new>
#include <string>

#include "memory.h"

// The launcher's main, called by its C name: C++ does not let a program name main itself.
extern "C" int launcherMain() __asm__("main");

namespace {

[[noreturn]] void endProcess() { ExitProcess(3); }

}  // namespace

// The process starts here (the linker's -e). Windows calls an executable's entry point with no
// arguments that matter and, on x86-64, with the stack aligned as for any call, so a plain
// function serves; frames over a page get the stack probe from libgcc, as anywhere else. The
// process then ends with ExitProcess and main's status, as the C runtime would end it.
// https://learn.microsoft.com/en-us/cpp/build/reference/entry-entry-point-symbol
// https://learn.microsoft.com/en-us/cpp/build/stack-usage#stack-allocation
// https://learn.microsoft.com/en-us/cpp/build/prolog-and-epilog
// https://learn.microsoft.com/en-us/windows/win32/api/processthreadsapi/nf-processthreadsapi-exitprocess
extern "C" [[noreturn]] void velmoraStart() { ExitProcess(static_cast<UINT>(launcherMain())); }

// GCC calls __main at the top of main on Windows targets, for the runtime to run global
// constructors there. There are none (the image check sees to that), so it does nothing.
// "used": the call is written after link-time optimisation, which would drop it otherwise.
extern "C" [[gnu::used]] void __main() {}

void* operator new(std::size_t size) {
	if (void* block = HeapAlloc(GetProcessHeap(), 0, size == 0 ? 1 : size)) {
		return block;
	}
	endProcess();
}

void operator delete(void* block) noexcept {
	if (block != nullptr) {
		HeapFree(GetProcessHeap(), 0, block);
	}
}

void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

namespace std {

void __throw_length_error(const char*) { endProcess(); }
void __throw_logic_error(const char*) { endProcess(); }
void __throw_out_of_range_fmt(const char*, ...) { endProcess(); }
void __throw_bad_alloc() { endProcess(); }
void __throw_bad_array_new_length() { endProcess(); }
void __throw_bad_function_call() { endProcess(); }

}  // namespace std

// std::string's slow path for replacing text with text from the same string, which libstdc++ 13
// and later keep out of line, and declare extern even in C++20, where the rest of std::string is
// instantiated by the code that uses it.
#if _GLIBCXX_RELEASE >= 13
template void std::string::_M_replace_cold(char*, std::string::size_type, const char*, std::string::size_type,
                                           std::string::size_type);
#endif

// The compiler may call these for code it writes itself, after link-time optimisation has
// dropped whatever nobody called before: "used" keeps them.
extern "C" {

[[gnu::used]] void* memcpy(void* to, const void* from, std::size_t count) {
	return lean::copyMemory(to, from, count);
}
[[gnu::used]] void* memmove(void* to, const void* from, std::size_t count) {
	return lean::moveMemory(to, from, count);
}
[[gnu::used]] void* memset(void* to, int value, std::size_t count) {
	return lean::fillMemory(to, value, count);
}
[[gnu::used]] int memcmp(const void* first, const void* second, std::size_t count) {
	return lean::compareMemory(first, second, count);
}
[[gnu::used]] void* memchr(const void* bytes, int value, std::size_t count) {
	return const_cast<void*>(lean::findByte(bytes, value, count));
}
[[gnu::used]] std::size_t strlen(const char* text) { return lean::textLength(text); }

}  // extern "C"
