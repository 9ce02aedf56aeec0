// Core runtime initialisation and the scheduler start.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Thread layer, log and record registry; before the scheduler, outside interrupt context.
void kelo_init(void);
// Starts the scheduler; returns only if it failed to start.
void kelo_run(void);
// The start-up thread's endless tail: the thread scrubber.
void kelo_background(void) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif
