/*
 * Formats log lines and passes bytes to a linked list of handlers under one mutex. kelo_log_init
 * must run first, as it creates the mutex and empties the list. kelo_log_print_format holds the
 * mutex while prefix, message and line end each go through kelo_log_tx, which takes it again, so
 * the mutex has to be recursive. Raw text and numbers enter at kelo_log_tx directly.
 */
#include "log.h"

#include <string.h>

#include "check.h"
#include "kernel.h"
#include "memmgr.h"
#include "mutex.h"
#include "kelo/core/string.h"

namespace {

struct HandlerNode {
    KeloLogHandler handler;
    HandlerNode* next;
};

struct LogParams {
    KeloLogLevel log_level;
    KeloMutex* mutex;
    HandlerNode* tx_handlers;  // newest first
};

LogParams g_log;

struct LevelStyle {
    const char* letter;
    const char* colour;
};

// Indexed by KeloLogLevel, so the order must match the enum; Default and None get a blank letter
// and no colour.
constexpr LevelStyle kStyles[] = {
    {" ", "\033[0m"},    {" ", "\033[0m"},    {"E", "\033[0;31m"}, {"W", "\033[0;33m"},
    {"I", "\033[0;32m"}, {"D", "\033[0;34m"}, {"T", "\033[0;35m"},
};

// Runs in the caller's context, which may be an interrupt handler. The list must not change during
// the walk: threads hold the mutex, and the interrupt path first checks that nobody does.
void call_handlers(const uint8_t* data, size_t size) {
    for (HandlerNode* n = g_log.tx_handlers; n != nullptr; n = n->next) n->handler.callback(data, size, n->handler.context);
}

// Contexts are compared by address, not by content.
bool same(const KeloLogHandler& a, const KeloLogHandler& b) { return a.callback == b.callback && a.context == b.context; }

// Writes digits of `value` in `base` into the end of a small stack buffer (no heap, no formatter).
void put_number(uint32_t value, uint32_t base) {
    // Fits the longest result, the ten digits of 4294967295; no terminator is stored, as the
    // length is passed along.
    char buffer[11];
    size_t at = sizeof buffer;
    // Digits come out lowest first and fill the buffer backwards: 0xABCD yields d, c, b, a and
    // reads "abcd". The body runs once even for 0, which prints "0".
    do {
        const uint32_t digit = value % base;
        buffer[--at] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= base;
    } while (value != 0);
    kelo_log_tx(reinterpret_cast<const uint8_t*>(buffer + at), sizeof buffer - at);
}

}  // namespace

extern "C" {

void kelo_log_init(void) {
    g_log.log_level = KeloLogLevelInfo;
    g_log.mutex = kelo_mutex_alloc(KeloMutexTypeRecursive);
    g_log.tx_handlers = nullptr;
}

void kelo_log_set_level(KeloLogLevel level) {
    kelo_check(level <= KeloLogLevelTrace);
    // Default is stored as Info, so the getter doesn't report Default after this call.
    g_log.log_level = level == KeloLogLevelDefault ? KeloLogLevelInfo : level;
}

KeloLogLevel kelo_log_get_level(void) { return g_log.log_level; }

bool kelo_log_add_handler(KeloLogHandler handler) {
    kelo_check(handler.callback != nullptr);
    kelo_check(kelo_mutex_acquire(g_log.mutex, KeloWaitForever) == KeloStatusOk);
    bool added = false;
    bool present = false;
    for (HandlerNode* n = g_log.tx_handlers; n != nullptr; n = n->next) present = present || same(n->handler, handler);
    if (!present) {
        auto* node = static_cast<HandlerNode*>(kelo_malloc(sizeof(HandlerNode)));
        node->handler = handler;
        node->next = g_log.tx_handlers;
        g_log.tx_handlers = node;
        added = true;
    }
    kelo_mutex_release(g_log.mutex);
    return added;
}

bool kelo_log_remove_handler(KeloLogHandler handler) {
    kelo_check(kelo_mutex_acquire(g_log.mutex, KeloWaitForever) == KeloStatusOk);
    bool removed = false;
    // `p` points at the link that leads to the current node, so the head needs no special case.
    // After a removal it stays put, since that link already holds the next node.
    for (HandlerNode** p = &g_log.tx_handlers; *p != nullptr;) {
        if (same((*p)->handler, handler)) {
            HandlerNode* gone = *p;
            *p = gone->next;
            kelo_free(gone);
            removed = true;
        } else {
            p = &(*p)->next;
        }
    }
    kelo_mutex_release(g_log.mutex);
    return removed;
}

void kelo_log_tx(const uint8_t* data, size_t size) {
    if (kelo_kernel_is_irq_or_masked()) {
        // Never block here: while a thread holds the log the data is dropped.
        if (kelo_mutex_get_owner(g_log.mutex) == nullptr) call_handlers(data, size);
        return;
    }
    kelo_check(kelo_mutex_acquire(g_log.mutex, KeloWaitForever) == KeloStatusOk);
    call_handlers(data, size);
    kelo_mutex_release(g_log.mutex);
}

void kelo_log_puts(const char* text) {
    kelo_check(text != nullptr);
    kelo_log_tx(reinterpret_cast<const uint8_t*>(text), strlen(text));
}

void kelo_log_putu32(uint32_t value) { put_number(value, 10); }

void kelo_log_puthex32(uint32_t value) { put_number(value, 16); }

void kelo_log_print_format(KeloLogLevel level, const char* tag, const char* format, ...) {
    // Higher numbers are more detailed: at Info (4) a Debug line (5) is dropped before any lock or
    // allocation.
    if (level > g_log.log_level) return;
    // Without a running scheduler nobody could release the mutex while we wait, so a busy log
    // drops the line.
    const uint32_t wait = kelo_kernel_is_running() ? KeloWaitForever : 0;
    if (kelo_mutex_acquire(g_log.mutex, wait) != KeloStatusOk) return;
    const LevelStyle& style = kStyles[level <= KeloLogLevelTrace ? level : KeloLogLevelNone];
    KeloString* line = kelo_string_alloc();
    kelo_string_printf(line, "%lu %s[%s][%s] \033[0m", static_cast<unsigned long>(kelo_get_tick()), style.colour,
                       style.letter, tag);
    kelo_log_puts(kelo_string_get_cstr(line));
    va_list args;
    // The prefix has already been sent, so the same string can be reused for the message.
    va_start(args, format);
    kelo_string_vprintf(line, format, args);
    va_end(args);
    kelo_log_puts(kelo_string_get_cstr(line));
    kelo_log_puts("\r\n");
    kelo_string_free(line);
    kelo_mutex_release(g_log.mutex);
}

}  // extern "C"
