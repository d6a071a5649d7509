#pragma once

// The message and RPC libraries write lines of their own to standard error, some of them for every
// bad request a local client sends (a string field that is not UTF-8, for one), before any token is
// looked at. Routes both libraries' lines through one gate: a first burst passes, then one line a
// minute, so the service's log holds its own diagnostics and a bounded trickle of library lines.
// Lines of a fatal failure always pass. Call once, before the server starts.
void RouteLibraryLogLines();
