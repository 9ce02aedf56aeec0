// The library's log: lines formatted here and handed to the registered print callback.
//   "[Warn]\t(1.234, +16)\t lv_func: message \t(in file.cpp line #12)\n"
#pragma once

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_LOG_LEVEL_TRACE 0
#define LV_LOG_LEVEL_INFO 1
#define LV_LOG_LEVEL_WARN 2
#define LV_LOG_LEVEL_ERROR 3
#define LV_LOG_LEVEL_USER 4
#define LV_LOG_LEVEL_NONE 5
typedef int8_t lv_log_level_t;

// Receives one finished line, ending in a line feed.
typedef void (*lv_log_print_g_cb_t)(lv_log_level_t level, const char* buf);

void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb);
// A line without header at level User.
void lv_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void lv_log_add(lv_log_level_t level, const char* file, int line, const char* func, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

#if LV_USE_LOG
#define LV_LOG_ADD_(level, ...) lv_log_add(level, __FILE__, __LINE__, __func__, __VA_ARGS__)
#else
#define LV_LOG_ADD_(level, ...) \
    do {                        \
    } while (0)
#endif

#if LV_USE_LOG && LV_LOG_LEVEL <= LV_LOG_LEVEL_TRACE
#define LV_LOG_TRACE(...) LV_LOG_ADD_(LV_LOG_LEVEL_TRACE, __VA_ARGS__)
#else
#define LV_LOG_TRACE(...) do {} while (0)
#endif
#if LV_USE_LOG && LV_LOG_LEVEL <= LV_LOG_LEVEL_INFO
#define LV_LOG_INFO(...) LV_LOG_ADD_(LV_LOG_LEVEL_INFO, __VA_ARGS__)
#else
#define LV_LOG_INFO(...) do {} while (0)
#endif
#if LV_USE_LOG && LV_LOG_LEVEL <= LV_LOG_LEVEL_WARN
#define LV_LOG_WARN(...) LV_LOG_ADD_(LV_LOG_LEVEL_WARN, __VA_ARGS__)
#else
#define LV_LOG_WARN(...) do {} while (0)
#endif
#if LV_USE_LOG && LV_LOG_LEVEL <= LV_LOG_LEVEL_ERROR
#define LV_LOG_ERROR(...) LV_LOG_ADD_(LV_LOG_LEVEL_ERROR, __VA_ARGS__)
#else
#define LV_LOG_ERROR(...) do {} while (0)
#endif
#if LV_USE_LOG && LV_LOG_LEVEL <= LV_LOG_LEVEL_USER
#define LV_LOG_USER(...) LV_LOG_ADD_(LV_LOG_LEVEL_USER, __VA_ARGS__)
#define LV_LOG(...) lv_log(__VA_ARGS__)
#else
#define LV_LOG_USER(...) do {} while (0)
#define LV_LOG(...) do {} while (0)
#endif

#ifdef __cplusplus
}
#endif
