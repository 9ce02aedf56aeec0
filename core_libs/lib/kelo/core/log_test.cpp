// The log: line format, levels, handlers, raw output and the interrupt-context rules.
#include <gtest/gtest.h>

#include <string>

#include "FreeRTOS.h"
#include "kelo/core/log.h"
#include "task.h"
#include "kelo_test.h"

namespace {

constexpr int kIrq = 61;

std::string g_seen;
// The context is a label written before each chunk, so g_seen shows which handler ran, in which
// order and with what data.
void capture(const uint8_t* data, size_t size, void* context) {
    g_seen.append(static_cast<const char*>(context));
    g_seen.append(reinterpret_cast<const char*>(data), size);
}

kelo_test::Options quiet() { return {.log_to_console = false}; }

// The handler and priority are set before the interrupt is enabled, so it can't fire without them.
void install_isr(void (*handler)()) {
    sim::nvic::set_handler(kIrq, handler);
    sim::nvic::set_priority(kIrq, 10);
    sim::nvic::enable(kIrq);
}

}  // namespace

TEST(Log, LineFormatByteForByte) {
    auto run = kelo_test::run([] {
        // Moves the tick to a known value that the line prefixes must then show.
        vTaskDelay(1234);
        KELO_LOG_I("SvcStartup", "Starting %d services", 6);
        // A line break inside the message passes through unchanged; only the final one is added by
        // the log.
        KELO_LOG_E("Storage", "%s", "two\r\nlines");
        // Default (0) is below every level that can be set, so it passes the filter, with a blank
        // letter.
        kelo_log_print_format(KeloLogLevelDefault, "Raw", "x");
        return 0;
    });
    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.run.console,
              "1234 \033[0;32m[I][SvcStartup] \033[0mStarting 6 services\r\n"
              "1234 \033[0;31m[E][Storage] \033[0mtwo\r\nlines\r\n"
              "1234 \033[0m[ ][Raw] \033[0mx\r\n");
}

TEST(Log, LevelsFilterWholeLines) {
    auto run = kelo_test::run([] {
        KELO_LOG_D("T", "debug hidden");
        KELO_LOG_T("T", "trace hidden");
        kelo_log_set_level(KeloLogLevelDefault);  // selects Info
        const bool info = kelo_log_get_level() == KeloLogLevelInfo;
        KELO_LOG_D("T", "still hidden");
        kelo_log_set_level(KeloLogLevelError);
        KELO_LOG_W("T", "warn hidden");
        // None (1) is not above Error (2), so it is printed even when warnings are hidden.
        kelo_log_print_format(KeloLogLevelNone, "T", "none shown");
        kelo_log_set_level(KeloLogLevelTrace);
        KELO_LOG_T("T", "trace shown");
        return info ? 0 : 1;
    });
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.run.console, "0 \033[0m[ ][T] \033[0mnone shown\r\n0 \033[0;35m[T][T] \033[0mtrace shown\r\n");
}

TEST(Log, HandlersAddedOnceCalledNewestFirstAndRemoved) {
    g_seen.clear();
    auto run = kelo_test::run([] {
        // Sums the returned flags: adding a gives 1, the duplicate 0, b 1, the first removal 1 and
        // the second 0, so 3 in total.
        int results = 0;
        results += kelo_log_add_handler({capture, const_cast<char*>("a:")});
        results += kelo_log_add_handler({capture, const_cast<char*>("a:")});  // the same handler: refused
        results += kelo_log_add_handler({capture, const_cast<char*>("b:")});
        // b was added last and is called first, giving "b:1a:1"; once a is removed, only "b:2"
        // follows.
        kelo_log_puts("1");
        results += kelo_log_remove_handler({capture, const_cast<char*>("a:")});
        results += kelo_log_remove_handler({capture, const_cast<char*>("a:")});  // not registered any more
        kelo_log_puts("2");
        return results;
    }, quiet());
    EXPECT_EQ(run.result, 3);
    EXPECT_EQ(g_seen, "b:1a:1b:2");
}

TEST(Log, NumbersWithoutPadding) {
    auto run = kelo_test::run([] {
        kelo_log_puthex32(0xABCD);
        kelo_log_puts(" ");
        // The largest value needs ten digits, the most that the number buffer must hold.
        kelo_log_putu32(0xFFFFFFFF);
        kelo_log_puts(" ");
        kelo_log_putu32(0);
        kelo_log_puts(" ");
        kelo_log_puthex32(0);
        return 0;
    });
    EXPECT_EQ(run.run.console, "abcd 4294967295 0 0");
}

TEST(Log, InterruptHandlersNeverBlockOnTheLog) {
    auto run = kelo_test::run([] {
        // A formatted line from a handler is dropped; raw text goes out while no thread holds the log.
        install_isr([] {
            KELO_LOG_I("Isr", "formatted");
            kelo_log_puts("[raw]");
        });
        // No thread holds the log here, so the handler's raw text gets out while its formatted
        // line is dropped.
        sim::nvic::set_pending(kIrq);
        // While a thread is in the middle of a line, raw text from a handler is dropped too.
        static bool fired;
        fired = false;
        kelo_log_add_handler({[](const uint8_t*, size_t, void*) {
                                  // A line reaches handlers in several chunks; the flag raises the
                                  // interrupt only on the first, and is set beforehand so that no
                                  // later call raises it again.
                                  if (!fired) {
                                      fired = true;
                                      sim::nvic::set_pending(kIrq);
                                  }
                              },
                              nullptr});
        // The thread holds the log for the whole line, so the second interrupt adds nothing and
        // "[raw]" appears just once.
        KELO_LOG_I("Body", "line");
        return 0;
    });
    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.run.console, "[raw]0 \033[0;32m[I][Body] \033[0mline\r\n");
}
