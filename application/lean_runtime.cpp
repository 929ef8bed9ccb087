// Why this file exists: the executable is built without exceptions (see CMakeLists.txt), but
// libstdc++'s own operator new and its __throw_* helpers still throw. Reaching any of them links
// the whole exception runtime: the unwinder, the verbose terminate handler with its demangler and
// printf, the emergency pool and winpthreads: some 190 KB on a program of 35. The launcher
// catches nothing anyway, so a failed allocation or a broken string precondition already ended
// the process; here it ends it directly, as quietly as the rest of the launcher (exit status 3,
// as abort gives, but without abort's "Runtime Error" message box).
//
// Only the helpers the launcher reaches are defined. A change that reaches another one links
// libstdc++'s copy of it, and the exception runtime with it, without a word from the linker; the
// image check's size ceiling catches that: add the helper here.
#include <cstdlib>
#include <new>

namespace {

[[noreturn]] void endProcess() { std::exit(3); }

}  // namespace

void* operator new(std::size_t size) {
	if (void* block = std::malloc(size == 0 ? 1 : size)) {
		return block;
	}
	endProcess();
}

void operator delete(void* block) noexcept { std::free(block); }

void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace std {

void __throw_length_error(const char*) { endProcess(); }
void __throw_logic_error(const char*) { endProcess(); }
void __throw_out_of_range_fmt(const char*, ...) { endProcess(); }
void __throw_bad_alloc() { endProcess(); }
void __throw_bad_array_new_length() { endProcess(); }
void __throw_bad_function_call() { endProcess(); }

}  // namespace std
