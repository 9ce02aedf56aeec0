// Virtual-board controls of the access layer backend, for the simulator's own code.
#pragma once

namespace sim {

void set_debugger_attached(bool attached);
void access_reset();

}  // namespace sim
