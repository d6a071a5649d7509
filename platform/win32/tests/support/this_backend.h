#pragma once
// The Windows backend answers the contract tests as the system under it does. Windows itself (in an
// elevated run, for the filtering engine) is the reference; Wine 8 differs where stated here.

#include "backend_traits.h"
#include "under_wine.h"

inline BackendTraits ThisBackend() {
    BackendTraits traits;
    if (!RunningUnderWine()) return traits;
    traits.refusesToTerminateAnEndedProcess = false;
    traits.filterEngineOpenStatus = 1764;  // RPC_S_CANNOT_SUPPORT
    traits.providesAppIds = false;         // a stub that aborts the program
    traits.differences =
        "Wine 8 implements no filtering engine (FwpmEngineOpen0 answers 1764, FwpmGetAppIdFromFileName0 "
        "aborts) and lets TerminateProcess succeed on a process that has ended";
    return traits;
}
