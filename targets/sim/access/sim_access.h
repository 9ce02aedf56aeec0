// Virtual-board controls of the access layer backend, for the simulator's own code.
#pragma once

namespace sim {

// A debugger is attached (DHCSR.C_DEBUGEN reads 1).
void set_debugger_attached(bool attached);
// Host-side settings back to their defaults (no debugger). The chip itself is reset at every boot.
void access_reset();

}  // namespace sim
