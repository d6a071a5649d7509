#pragma once
// What the contract tests expect of a backend where it answers otherwise than Windows itself. Each
// backend's test support fills these in once (ThisBackend() in this_backend.h), with the reason, and
// the contract checks the outcome it states: a backend that lacks a facility must fail as stated,
// not pass by being skipped.

#include "platform/win32_error.h"

struct BackendTraits {
    // TerminateProcess on a process that has ended fails with ERROR_ACCESS_DENIED; where false, the
    // call succeeds and the exit code stays as it was.
    bool refusesToTerminateAnEndedProcess = true;
    // What FwpmEngineOpen0 answers for a dynamic session: 0 where there is a filtering engine, else
    // the status with which every open fails (and nothing else of the engine can be asked).
    platform::Win32Error filterEngineOpenStatus = platform::kErrorSuccess;
    // Whether FwpmGetAppIdFromFileName0 may be called at all.
    bool providesAppIds = true;
    // Whether a failed Fwpm* call also leaves its status as the thread's last error (Windows does not
    // say that it does).
    bool filteringStatusIsLastError = false;
    // Why this backend differs from Windows; empty where it does not.
    const char* differences = "";
};
