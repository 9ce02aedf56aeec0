// The log: one line per call ("<tick> <colour>[<letter>][<tag>] <reset><message>\r\n") handed to the
// registered log handlers; the crash report and raw output share the same handlers.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The values are compared as numbers to filter lines and index the style table in log.cpp, so
// their order matters.
typedef enum : uint8_t {
    KeloLogLevelDefault = 0,
    KeloLogLevelNone = 1,
    KeloLogLevelError = 2,
    KeloLogLevelWarn = 3,
    KeloLogLevelInfo = 4,
    KeloLogLevelDebug = 5,
    KeloLogLevelTrace = 6,
} KeloLogLevel;

// Use `size`: the data need not end in a zero byte. One log line arrives in several calls, and
// calls can come from interrupt context.
typedef void (*KeloLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

// Both fields together identify a handler, so removal needs the same pair. The context must stay
// valid while registered.
typedef struct {
    KeloLogHandlerCallback callback;
    void* context;
} KeloLogHandler;

void kelo_log_init(void);
void kelo_log_print_format(KeloLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void kelo_log_set_level(KeloLogLevel level);
KeloLogLevel kelo_log_get_level(void);
// Returns false and changes nothing if the same pair is already registered.
bool kelo_log_add_handler(KeloLogHandler handler);
bool kelo_log_remove_handler(KeloLogHandler handler);
// Waits for the log in a thread; in interrupt context it drops the data if a thread holds it.
void kelo_log_tx(const uint8_t* data, size_t size);
void kelo_log_puts(const char* text);
void kelo_log_putu32(uint32_t value);
void kelo_log_puthex32(uint32_t value);

// The ## removes the comma when no arguments follow the format.
#define KELO_LOG_E(tag, format, ...) kelo_log_print_format(KeloLogLevelError, tag, format, ##__VA_ARGS__)
#define KELO_LOG_W(tag, format, ...) kelo_log_print_format(KeloLogLevelWarn, tag, format, ##__VA_ARGS__)
#define KELO_LOG_I(tag, format, ...) kelo_log_print_format(KeloLogLevelInfo, tag, format, ##__VA_ARGS__)
#define KELO_LOG_D(tag, format, ...) kelo_log_print_format(KeloLogLevelDebug, tag, format, ##__VA_ARGS__)
#define KELO_LOG_T(tag, format, ...) kelo_log_print_format(KeloLogLevelTrace, tag, format, ##__VA_ARGS__)

#ifdef __cplusplus
}
#endif
