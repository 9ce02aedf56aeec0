// Virtual-board extras of the kernel, for the simulator's own code (harness, demo), never firmware.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Modelled time that each kernel call made by a task costs: about what a short FreeRTOS call takes on
// the 160 MHz core. It lets tasks that poll through the kernel move simulated time on, as they do on the
// chip, so ticks come and equal priorities take turns.
#define SIM_KERNEL_CALL_COST_NS 1000u

// Clears every kernel object between boots; the call cost goes back to SIM_KERNEL_CALL_COST_NS.
void sim_kernel_reset(void);
// Sets the call cost for the rest of this boot (0: kernel calls take no time, like other code).
void sim_kernel_set_call_cost(uint64_t nanoseconds);
// Prints a short crash line on the console and halts the processor (the default hooks use it until
// the image installs its own crash report).
void sim_kernel_crash(const char* text, const char* file, int line);

#ifdef __cplusplus
}
#endif
