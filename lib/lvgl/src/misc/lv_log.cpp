/*
 * Builds each log line in a fixed buffer on the stack and hands it to the callback in
 * lv_global.log_print_cb. Pieces are appended one after another, each returning the new length,
 * and finish closes the line. Text that does not fit is cut. The buffer ends with the call, so a
 * callback that keeps the line must copy it.
 */
#include "lv_log.h"

#include <stdarg.h>

#include "../core/lv_global.h"
#include "../stdlib/lv_sprintf.h"
#include "../tick/lv_tick.h"

namespace {

constexpr size_t kLineSize = 256;
// Indexed by the level number, so the order must follow the LV_LOG_LEVEL_ values from 0 to 4.
constexpr const char* kLevelNames[] = {"Trace", "Info", "Warn", "Error", "User"};

const char* base_name(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    return name;
}

// Appends formatted text, keeping room for the closing line feed.
size_t append(char* line, size_t used, const char* format, va_list args) {
    if (used >= kLineSize - 2) return used;
    const int n = lv_vsnprintf(line + used, kLineSize - 1 - used, format, args);
    if (n < 0) return used;
    const size_t end = used + (size_t)n;
    // lv_vsnprintf returns the length the text would have had uncut, so it is capped: used never
    // passes 254, leaving index 254 for the line feed and 255 for the terminator.
    return end > kLineSize - 2 ? kLineSize - 2 : end;
}

size_t append_f(char* line, size_t used, const char* format, ...) __attribute__((format(printf, 3, 4)));
size_t append_f(char* line, size_t used, const char* format, ...) {
    va_list args;
    va_start(args, format);
    used = append(line, used, format, args);
    va_end(args);
    return used;
}

void finish(char* line, size_t used, lv_log_level_t level) {
    line[used] = '\n';
    line[used + 1] = '\0';
    if (lv_global.log_print_cb) lv_global.log_print_cb(level, line);
}

}  // namespace

extern "C" {

void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb) { lv_global.log_print_cb = print_cb; }

void lv_log(const char* format, ...) {
    char line[kLineSize];
    va_list args;
    va_start(args, format);
    size_t used = append(line, 0, format, args);
    va_end(args);
    // The text may bring its own line feed.
    if (used > 0 && line[used - 1] == '\n') --used;
    finish(line, used, LV_LOG_LEVEL_USER);
}

void lv_log_add(lv_log_level_t level, const char* file, int line_no, const char* func, const char* format, ...) {
    if (level < LV_LOG_LEVEL || level >= LV_LOG_LEVEL_NONE) return;
    char line[kLineSize];
    size_t used = append_f(line, 0, "[%s]\t", kLevelNames[level]);
#if LV_LOG_USE_TIMESTAMP
    const uint32_t now = lv_tick_get();
    // Time since the last line that passed the level check; dropped lines do not move the mark. At
    // tick 1300 after a line at 1234 this prints "(1.300, +66)".
    const uint32_t since = lv_tick_elaps(lv_global.log_last_tick);
    lv_global.log_last_tick = now;
    used = append_f(line, used, "(%" LV_PRIu32 ".%03" LV_PRIu32 ", +%" LV_PRIu32 ")\t ", now / 1000, now % 1000, since);
#endif
    used = append_f(line, used, "%s: ", func);
    va_list args;
    va_start(args, format);
    used = append(line, used, format, args);
    va_end(args);
#if LV_LOG_USE_FILE_LINE
    used = append_f(line, used, " \t(in %s line #%d)", base_name(file), line_no);
#else
    (void)file;
    (void)line_no;
#endif
    finish(line, used, level);
}

}  // extern "C"
