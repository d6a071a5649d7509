#pragma once
// The one tunnel's state. StartTunnel, StopTunnel and GetStatus hold gTunnelMutex for their whole body
// after the credential check; the kill switch's own mutex is only ever taken inside it.
//
// The tunnel controller's transitions. "Engine" is the engine's tunnel service; a tunnel whose engine
// still runs keeps its relay, files and profile for a later stop to clear.
//
//   handler      from                       outcome                                      to
//   StartTunnel  CONNECTING, DISCONNECTING  refused, nothing touched                     unchanged
//   StartTunnel  any other                  refused: engine running or request invalid   unchanged
//   StartTunnel  any other                  engine up (and handshaking, when stealth)    CONNECTING, CONNECTED
//   StartTunnel  any other                  failed, engine stopped or never installed    CONNECTING, ERROR
//   StartTunnel  any other                  failed, engine cannot be stopped             CONNECTING, ERROR
//   StartTunnel  any other                  engine up, fail-closed filters stay: failed  CONNECTING, ERROR
//   StopTunnel   any                        engine not running                           DISCONNECTED
//   StopTunnel   any                        engine running and stopped                   DISCONNECTING, DISCONNECTED
//   StopTunnel   any                        engine running and cannot be stopped         DISCONNECTING, ERROR
//   StopTunnel   any                        engine gone, fail-closed filters stay        ERROR
//   GetStatus    any                        engine running, relay lost: fail-closed      ERROR
//   GetStatus    DISCONNECTED               engine running: adopted                      CONNECTED
//   GetStatus    CONNECTED                  engine not running: fail-closed              ERROR
//   GetStatus    any other                  otherwise                                    unchanged

#include <mutex>

#include "orvelvpn.pb.h"

extern orvelvpn::TunnelState gTunnelState;
extern std::mutex gTunnelMutex;

// The relay ended (its pinned routes deleted) and its marker file gone.
void StopStealthRelay();

// The three files that describe a tunnel: its protected configuration, its profile and the marker.
void DeleteTunnelFiles();

// The service's quiesce step: takes gTunnelMutex and never gives it back. The RPC library's threads
// outlive main, so from its return no handler reaches the tunnel objects while they are destroyed.
void HoldTunnelMutexUntilExit();
