// Checks and the crash routine: a broken invariant stops the system with a crash report.
//
//   kelo_check(cond)   always compiled in; shows "kelo_check failed"
//   kelo_assert(cond)  compiled into this image too; shows "kelo_assert failed"
//   kelo_crash(text)   crash with a text; kelo_crash() shows "Fatal Error"
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Small message values the crash routine translates (any other value is the text itself).
#define KELO_CRASH_MESSAGE_FATAL 0u
#define KELO_CRASH_MESSAGE_ASSERT 1u
#define KELO_CRASH_MESSAGE_CHECK 2u

// The crash routine: prints the report and halts; never returns. The message travels in the
// core's scratch register r12 so that r0..r11 and lr reach the report as the failing code had them.
[[noreturn]] void __kelo_crash_implementation(void);

// Hook called near the end of the report.
void kelo_crash_handler(void);

#if defined(__arm__)
#define __KELO_CRASH(message)                                                       \
    do {                                                                           \
        register uintptr_t kelo_r12 __asm__("r12") = (uintptr_t)(message);         \
        __asm__ volatile("bl __kelo_crash_implementation" : : "r"(kelo_r12) : "lr"); \
        __builtin_unreachable();                                                   \
    } while (0)
#else
// Hosts have no r12 convention: the message goes through the crash routine's own entry.
[[noreturn]] void __kelo_crash_with_message(uintptr_t message);
#define __KELO_CRASH(message) __kelo_crash_with_message((uintptr_t)(message))
#endif

#ifdef __cplusplus
}
constexpr const char* kelo_crash_message(const char* message = nullptr) { return message; }
#define kelo_crash(...) __KELO_CRASH(kelo_crash_message(__VA_ARGS__))
#endif

#define kelo_check(condition)                                 \
    do {                                                      \
        if (!(condition)) __KELO_CRASH(KELO_CRASH_MESSAGE_CHECK); \
    } while (0)

#define kelo_assert(condition)                                 \
    do {                                                       \
        if (!(condition)) __KELO_CRASH(KELO_CRASH_MESSAGE_ASSERT); \
    } while (0)

// Like the standard assert, but the failed condition's text is the crash message.
#define kelo_check_text(condition)                 \
    do {                                           \
        if (!(condition)) __KELO_CRASH(#condition); \
    } while (0)
