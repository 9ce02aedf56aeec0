// Virtual-board extras of the kernel, for the simulator's own code (harness, demo), never firmware.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Clears every kernel object between boots.
void sim_kernel_reset(void);
// Prints a short crash line on the console and halts the processor (the default hooks use it until
// the image installs its own crash report).
void sim_kernel_crash(const char* text, const char* file, int line);

#ifdef __cplusplus
}
#endif
