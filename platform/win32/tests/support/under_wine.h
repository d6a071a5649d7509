#pragma once
// Whether the test runs under Wine, which answers some security queries with values made up from
// Unix permissions: checks that only Windows itself can answer are skipped there.

#include <windows.h>

inline bool RunningUnderWine() {
    HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
