// Threads: kernel tasks with a name, an application id, a priority, a stack, a body with a return
// code, a state machine with a state callback, thread flags and the event loop's signal hook.
// A finished thread is deleted by the scrubber thread (the start-up thread once start-up is done).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "FreeRTOS.h"
#include "kelo/core/kernel.h"
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KeloString KeloString;

typedef enum : uint8_t {
    KeloThreadStateStopped = 0,
    KeloThreadStateStopping = 1,
    KeloThreadStateStarting = 2,
    KeloThreadStateRunning = 3,
} KeloThreadState;

typedef enum : uint8_t {
    KeloThreadPriorityIdle = 0,
    KeloThreadPriorityInit = 4,
    KeloThreadPriorityLowest = 14,
    KeloThreadPriorityLow = 15,
    KeloThreadPriorityNormal = 16,
    KeloThreadPriorityHigh = 17,
    KeloThreadPriorityHighest = 18,
    KeloThreadPriorityIsr = 31,
} KeloThreadPriority;

typedef struct KeloThread KeloThread;
typedef TaskHandle_t KeloThreadId;

typedef int32_t (*KeloThreadCallback)(void* context);
typedef void (*KeloThreadStateCallback)(KeloThread* thread, KeloThreadState state, void* context);
typedef bool (*KeloThreadSignalCallback)(uint32_t signal, void* argument, void* context);

typedef struct {
    void (*write_callback)(const char* data, size_t size, void* context);
    KeloString* buffer;
    void* context;
} KeloThreadStdout;

typedef struct {
    size_t (*read_callback)(char* buffer, size_t size, uint32_t timeout, void* context);
    KeloString* unread_buffer;
    void* context;
} KeloThreadStdin;

struct KeloThread {
    StaticTask_t container;  // first: the task handle and the thread are the same address
    StackType_t* stack_buffer;
    volatile KeloThreadState state;
    int32_t ret;
    KeloThreadCallback callback;
    void* context;
    KeloThreadStateCallback state_callback;
    void* state_context;
    KeloThreadSignalCallback signal_callback;
    void* signal_context;
    char* name;
    char* appid;
    KeloThreadPriority priority;
    size_t stack_size;
    size_t heap_size;
    KeloThreadStdout output;
    KeloThreadStdin input;
    bool is_service;
    bool heap_trace_enabled;
};

// Thread-local storage slot that holds a task's KeloThread.
#define KELO_THREAD_TLS_INDEX 1
// Task-notification slots: 0 is the kernel's (stream buffers), 1 thread flags, 2 event-loop flags.
#define KELO_THREAD_NOTIFY_INDEX_FLAGS 1
#define KELO_THREAD_NOTIFY_INDEX_EVENT_LOOP 2

KeloThread* kelo_thread_alloc(void);
KeloThread* kelo_thread_alloc_ex(const char* name, size_t stack_size, KeloThreadCallback callback, void* context);
KeloThread* kelo_thread_alloc_service(const char* name, size_t stack_size, KeloThreadCallback callback, void* context);
void kelo_thread_free(KeloThread* thread);
void kelo_thread_set_name(KeloThread* thread, const char* name);
void kelo_thread_set_appid(KeloThread* thread, const char* appid);
void kelo_thread_set_stack_size(KeloThread* thread, size_t stack_size);
void kelo_thread_set_callback(KeloThread* thread, KeloThreadCallback callback);
void kelo_thread_set_context(KeloThread* thread, void* context);
void kelo_thread_set_state_callback(KeloThread* thread, KeloThreadStateCallback callback);
void kelo_thread_set_state_context(KeloThread* thread, void* context);
void kelo_thread_set_priority(KeloThread* thread, KeloThreadPriority priority);
void kelo_thread_set_current_priority(KeloThreadPriority priority);
void kelo_thread_set_signal_callback(KeloThread* thread, KeloThreadSignalCallback callback, void* context);
KeloThreadSignalCallback kelo_thread_get_signal_callback(KeloThread* thread);
void kelo_thread_start(KeloThread* thread);
bool kelo_thread_join(KeloThread* thread);
KeloThreadState kelo_thread_get_state(KeloThread* thread);
int32_t kelo_thread_get_return_code(KeloThread* thread);
KeloThreadId kelo_thread_get_id(KeloThread* thread);
KeloThread* kelo_thread_get_current(void);
KeloThreadId kelo_thread_get_current_id(void);
const char* kelo_thread_get_appid(KeloThreadId thread_id);
void kelo_thread_yield(void);
uint32_t kelo_thread_flags_set(KeloThreadId thread_id, uint32_t flags);
uint32_t kelo_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);
// Thread layer initialisation (the scrub queue); part of kelo_init.
void kelo_thread_init(void);
// The scrubber loop; never returns.
void kelo_thread_scrub(void) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif
