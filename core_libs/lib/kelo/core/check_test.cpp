// Crash reports, byte for byte, from a thread, an interrupt handler and before the scheduler.
#include <gtest/gtest.h>

#include <string>

#include "kelo/core/check.h"
#include "kelo/core/kernel.h"
#include "kelo/core/log.h"
#include "kelo/core/memmgr_heap.h"
#include "kelo/core/thread.h"
#include "kelo_hal_interrupt.h"
#include "kelo_test.h"

namespace {

// Device line number, counted without the 16 system exceptions, so the name lookup at the end of
// these tests finds the same line at 16 + 61 = 77.
constexpr int kUsart1Irq = 61;

// Builds the lines for r0 to r11 and lr. The tests expect each of these registers to be reported
// as 0, so the block is the same for a thread, an interrupt and the start-up code.
std::string registers_block() {
    std::string text;
    for (int i = 0; i < 12; ++i) text += "\r\n\tr" + std::to_string(i) + " : 0";
    return text + "\r\n\tlr : 0";
}

// The total is a fixed part of the expected text, while the two other figures depend on what was
// allocated before the crash and so are passed in. The block ends in "\r\n\n", not "\r\n\r\n"; the
// comparison is byte for byte.
std::string heap_block(size_t free_now, size_t watermark) {
    return "\r\n\t     heap total: 2121384\r\n\t      heap free: " + std::to_string(free_now) +
           "\r\n\t heap watermark: " + std::to_string(watermark) + "\r\n\n";
}

// The \033[0m near the end resets the red that \033[0;31m switches on at the start of each report.
const std::string kTail =
    "No additional crash handler defined.\r\n\r\nSystem halted. Connect debugger for more info\r\n\033[0m\r\n";

// Written by the crashing code and read by the test once the run has ended. They are globals
// because the lambdas that call note_heap capture nothing.
size_t g_free, g_watermark;

// Call it directly before the failing statement: an allocation in between would make the noted
// figures differ from those in the report.
void note_heap() {
    g_free = xPortGetFreeHeapSize();
    g_watermark = xPortGetMinimumEverFreeHeapSize();
}

}  // namespace

// The stack watermark can't be predicted, so the report is checked in three parts: the exact text
// before the number, the number's plausibility, and the exact text after it.
TEST(Crash, ReportFromAThread) {
    auto run = kelo_test::run([] {
        KeloThread* gui = kelo_thread_alloc_ex("Gui", 8192, [](void*) -> int32_t {
            note_heap();
            kelo_check(false);
            return 0;
        }, nullptr);
        kelo_thread_start(gui);
        // Gives Gui time to run and crash before the body returns.
        kelo_delay_tick(10);
        return 0;
    });
    EXPECT_EQ(run.run.end, sim::RunEnd::Halted);
    const std::string report = kelo_test::crash_report(run.run.console);
    const std::string head = "\r\n\033[0;31m[CRASH][Gui] kelo_check failed" + registers_block() + "\r\n\tstack watermark: ";
    ASSERT_EQ(report.substr(0, head.size()), head);
    // Index of the first character after the number; the remaining text is compared from here.
    const size_t digits = report.find_first_not_of("0123456789", head.size());
    const unsigned long watermark = std::stoul(report.substr(head.size(), digits - head.size()));
    EXPECT_EQ(watermark % 4, 0u);
    EXPECT_LT(watermark, 8192u);
    EXPECT_EQ(report.substr(digits), heap_block(g_free, g_watermark) + kTail);
}

// The expected text goes straight from the registers to the heap, with no stack watermark in
// between, so the whole report can be compared at once.
TEST(Crash, ReportFromAnInterruptHandlerHasNoStackLine) {
    auto run = kelo_test::run([] {
        sim::nvic::set_handler(kUsart1Irq, [] {
            note_heap();
            kelo_crash();
        });
        sim::nvic::set_priority(kUsart1Irq, 10);
        sim::nvic::enable(kUsart1Irq);
        // Comes last because the handler must be installed and the line enabled before the
        // interrupt can be taken.
        sim::nvic::set_pending(kUsart1Irq);
        return 0;
    });
    EXPECT_EQ(run.run.end, sim::RunEnd::Halted);
    EXPECT_EQ(kelo_test::crash_report(run.run.console),
              "\r\n\033[0;31m[CRASH][ISR USART1] Fatal Error" + registers_block() + heap_block(g_free, g_watermark) + kTail);
}

TEST(Crash, ReportBeforeTheScheduler) {
    sim::TaskRunOptions options;
    options.before_scheduler = [] {
        note_heap();
        kelo_crash("early");
    };
    auto run = kelo_test::run([] { return 0; }, {.run = options});
    EXPECT_EQ(run.run.end, sim::RunEnd::Halted);
    const std::string report = kelo_test::crash_report(run.run.console);
    const std::string head = "\r\n\033[0;31m[CRASH][main] early" + registers_block() + "\r\n\tstack watermark: ";
    ASSERT_EQ(report.substr(0, head.size()), head);
    // Searches instead of comparing at an offset, because the watermark digits before this block
    // have an unknown length.
    EXPECT_NE(report.find(heap_block(g_free, g_watermark) + kTail), std::string::npos);
}

TEST(Crash, MessagesOfEveryEntry) {
    struct Case {
        void (*fail)();
        const char* shown;
    };
    // Each entry pairs a way to fail with the message it must show. A plain kelo_check hides its
    // condition, while kelo_check_text prints it as written.
    const Case cases[] = {
        {[] { kelo_check(1 == 2); }, "kelo_check failed"},
        {[] { kelo_assert(1 == 2); }, "kelo_assert failed"},
        {[] { kelo_crash(); }, "Fatal Error"},
        {[] { kelo_crash("custom text"); }, "custom text"},
        {[] { kelo_check_text(2 + 2 == 5); }, "2 + 2 == 5"},
        {[] {
             // Static storage is zeroed, so the handle points at readable memory that was never
             // set up as a task, and the kernel's own assertion has to report it.
             static StaticTask_t never_created;
             vTaskDelete(reinterpret_cast<TaskHandle_t>(&never_created));
         },
         "FreeRTOS Assert"},
        {[] { kelo_log_set_level(static_cast<KeloLogLevel>(7)); }, "kelo_check failed"},
    };
    // Static so that the body lambda, which captures nothing, can still reach the current case.
    static void (*fail)();
    for (const Case& c : cases) {
        fail = c.fail;
        auto run = kelo_test::run([] {
            fail();
            return 0;
        });
        EXPECT_EQ(run.run.end, sim::RunEnd::Halted) << c.shown;
        // rfind with position 0 can match only at the start, so a result of 0 means that the
        // report begins with this text.
        EXPECT_EQ(kelo_test::crash_report(run.run.console).rfind(std::string("\r\n\033[0;31m[CRASH][Body] ") + c.shown, 0),
                  0u)
            << c.shown;
    }
}

TEST(Crash, ReportIsNotSentWhileAThreadHoldsTheLog) {
    static bool crashing_handler_ran;
    // Reset by hand because a static keeps its value if the test is repeated in one process.
    crashing_handler_ran = false;
    auto run = kelo_test::run([] {
        kelo_log_add_handler({[](const uint8_t*, size_t, void*) {
                                  crashing_handler_ran = true;
                                  kelo_crash("inside a handler");
                              },
                              nullptr});
        kelo_log_puts("x");
        return 0;
    });
    // Without this check the empty report below would also pass if the handler had never been
    // called.
    EXPECT_TRUE(crashing_handler_ran);
    EXPECT_EQ(run.run.end, sim::RunEnd::Halted);
    EXPECT_EQ(kelo_test::crash_report(run.run.console), "");
}

// The argument is an exception number: system exceptions lie below 16 and device line n is 16 + n.
// Numbers without a name give null.
TEST(InterruptNames, SystemExceptionsAndDeviceLines) {
    EXPECT_STREQ(kelo_hal_interrupt_get_name(3), "HardFault");
    EXPECT_STREQ(kelo_hal_interrupt_get_name(15), "SysTick");
    EXPECT_EQ(kelo_hal_interrupt_get_name(7), nullptr);
    EXPECT_STREQ(kelo_hal_interrupt_get_name(16 + 61), "USART1");
    EXPECT_STREQ(kelo_hal_interrupt_get_name(16 + 78), "SDMMC1");
    EXPECT_STREQ(kelo_hal_interrupt_get_name(16 + 126), "USART6");
    EXPECT_EQ(kelo_hal_interrupt_get_name(255), nullptr);
    // Every id drives the line named after it.
    EXPECT_STREQ(kelo_hal_interrupt_get_name(16 + kelo_hal_interrupt_get_irq(KeloHalInterruptIdLPDMA1Channel0)),
                 "LPDMA1_Channel0");
    EXPECT_STREQ(kelo_hal_interrupt_get_name(16 + kelo_hal_interrupt_get_irq(KeloHalInterruptIdUSBHS)), "OTG_HS");
    EXPECT_EQ(kelo_hal_interrupt_get_irq(KeloHalInterruptIdGPU2D), -1);
}
