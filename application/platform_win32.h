// What the Win32 platform layer offers its own tests, beyond platform.h.
#pragma once

#include <windows.h>

#include <string>

#include "platform.h"

namespace platform {

using GetProcAddressFunction = FARPROC(WINAPI*)(HMODULE, LPCSTR);

// getTempPath, finding kernel32's newer export through getProcAddress (GetProcAddress itself
// in the launcher), so that a test can offer that export where the system lacks it.
std::string getTempPath(GetProcAddressFunction getProcAddress);

}  // namespace platform
