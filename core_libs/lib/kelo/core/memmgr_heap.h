// The firmware heap: first fit over an address-ordered free list with coalescing on both sides, one
// RAM region (region 0 of the board's memory table), serialised by suspending the scheduler. It is the
// kernel's heap (pvPortMalloc / vPortFree); the firmware reaches it through memmgr.h.
//
// Blocks: an 8-byte header (next free block while free, 0 while allocated; block size including the
// header, top bit = allocated), 8-byte aligned, sizes a multiple of 8. Payloads are zero-filled when
// handed out and again when released.
//
// Per-thread allocation tracing: while a thread is traced, every block it allocates is recorded with
// its block size (header included) until it is freed on that thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// What memmgr_heap_get_thread_memory returns for a thread that is not traced.
#define MEMMGR_HEAP_UNKNOWN ((size_t)0xFFFFFFFFu)

// The kernel's heap interface. pvPortMalloc never returns null: it crashes instead.
void* pvPortMalloc(size_t size);
void vPortFree(void* pointer);
size_t xPortGetTotalHeapSize(void);
size_t xPortGetFreeHeapSize(void);
size_t xPortGetMinimumEverFreeHeapSize(void);

// Payload bytes of an allocated block (its block size minus the header); a pointer that is not an
// allocated block crashes as vPortFree would.
size_t memmgr_heap_get_payload_size(const void* pointer);

// Thread ids are kernel task handles (a KeloThread* is the same address).
// Starts tracing a thread; crashes when it is traced already.
void memmgr_heap_enable_thread_trace(void* thread_id);
// Stops tracing a thread; crashes when it is not traced.
void memmgr_heap_disable_thread_trace(void* thread_id);
// Block bytes (headers included) the thread allocated and still holds; MEMMGR_HEAP_UNKNOWN when the
// thread is not traced.
size_t memmgr_heap_get_thread_memory(void* thread_id);

// The kernel's allocation trace hooks, called by the heap inside its scheduler suspension with the
// pointer as returned to the caller. The parentheses keep the kernel's empty default macros of the
// same names from swallowing the declarations.
void(traceMALLOC)(void* pointer, size_t block_size);
void(traceFREE)(void* pointer);

#ifdef __cplusplus
}
#endif
