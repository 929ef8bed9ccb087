// The floor for the launcher's start-up time: a GUI program that does nothing but start
// `cmd /d /e:on /v:off /c exit` (the launcher's switches), through the launcher's own process start.
#include "platform.h"

int main() {
	platform::createProcess(R"(C:\windows\system32\cmd.exe)", "cmd /d /e:on /v:off /c exit",
	                        R"(C:\windows\system32)");
	return 0;
}
