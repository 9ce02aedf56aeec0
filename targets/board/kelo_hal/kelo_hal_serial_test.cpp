// The serial ports over the USART models: handles and the log port, rates from the registers, transmit
// with and without a limit, interrupt reception with its error events, automatic baud-rate detection,
// draining before the port changes, and the texts a misuse stops the system with.
#include "kelo_hal_serial.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/reg.h"
#include "access/regs/usart.h"
#include "chip.h"
#include "kelo/core/kernel.h"
#include "kelo/core/check.h"
#include "kelo/core/log.h"
#include "kelo/core/thread.h"
#include "kelo_hal_interrupt.h"
#include "kelo_test.h"
#include "uart_link.h"

using namespace regs;

namespace {

// A far end on a port's line that records what it receives.
struct FarEnd {
    // Kept so that the destructor can find the link again.
    sim::Usart& usart;
    std::string text;
    std::vector<sim::UartByte> bytes;
    sim::UartPort uart;
    // The receive callback holds this, so a FarEnd has to stay where it was built. uart is
    // declared last, so text and bytes already exist when the port is attached.
    FarEnd(sim::Usart& u, uint32_t rate)
        : usart(u), uart(u.link(), sim::UartSide::Device, rate, [this](const sim::UartByte& b) {
              bytes.push_back(b);
              text += static_cast<char>(b.value);
          }) {}
    // The link belongs to the chip and outlives the test. Detaching keeps it from calling into a
    // destroyed object.
    ~FarEnd() { usart.link().attach(sim::UartSide::Device, nullptr); }
};

// Bodies and scheduled events that capture nothing reach the far ends through these two pointers.
// Each points at a test's local, so a test sets the pointer before its run and clears it before
// the local dies; otherwise the next run() would use a dead object.
FarEnd* g_far = nullptr;
FarEnd* g_console = nullptr;

kelo_test::Options with_image_vectors() {
    kelo_test::Options options;
    options.run.vector_table = kelo_hal_interrupt_vector_table();
    // The log is kept off the run's console here. The misuse test turns it on again because it
    // looks for the crash text there.
    options.log_to_console = false;
    return options;
}

// Runs a body in the simulated system with interrupts already set up. The 0 is returned only when
// the body gets to its end, so a body that stops the system shows up in run.end instead.
sim::TaskRun run(const std::function<void()>& body) {
    return kelo_test::run(
        [&] {
            // One far end can serve several runs, as in the table of rates, so forget() is called
            // at the start of each, before the body puts anything on the line.
            if (g_far != nullptr) g_far->uart.forget();
            if (g_console != nullptr) g_console->uart.forget();
            kelo_hal_interrupt_init();
            body();
            return 0;
        },
        with_image_vectors());
}

// Reads the register itself, past the driver, so a test can compare the hardware's state with what
// the driver reports.
uint32_t usart2(uint32_t offset) { return reg_read32(USART2_BASE + offset); }

}  // namespace

// The console's text tells the whole story: "before|" and "after" come from the log, "own|" from
// the holder of the port, and "lost|" is missing because it was logged while the port was held.
TEST(Serial, HandlesAreExclusiveAndTheLogLeavesItsPortWhileItIsHeld) {
    FarEnd console(sim::chip().usart6, 230400);
    g_console = &console;
    g_far = nullptr;
    // Results leave the body through statics, since a lambda that captures nothing can use them.
    // They keep their values between runs, which is why tests that accumulate into one clear it
    // first.
    static bool second_is_null, busy_held, busy_free;
    const auto r = run([] {
        kelo_hal_serial_control_init();
        kelo_hal_serial_control_set_logging_config(KeloHalSerialIdUsart6, 230400);
        kelo_log_puts("before|");
        KeloHalSerialHandle* usart2 = kelo_hal_serial_control_acquire(KeloHalSerialIdUsart2);
        // A second acquire neither waits nor halts: it returns null while the first handle is out.
        second_is_null = kelo_hal_serial_control_acquire(KeloHalSerialIdUsart2) == nullptr;
        busy_held = kelo_hal_serial_control_is_busy(KeloHalSerialIdUsart2);
        kelo_hal_serial_control_release(usart2);
        busy_free = kelo_hal_serial_control_is_busy(KeloHalSerialIdUsart2);

        KeloHalSerialHandle* usart6 = kelo_hal_serial_control_acquire(KeloHalSerialIdUsart6);
        kelo_log_puts("lost|");  // no port carries the log now
        kelo_hal_serial_init(usart6, 230400);
        const uint8_t own[] = "own|";
        // Four bytes, without the terminating NUL, which would otherwise turn up in the console's
        // text.
        kelo_hal_serial_tx(usart6, own, 4, KELO_HAL_SERIAL_TX_NO_LIMIT);
        kelo_hal_serial_control_release(usart6);  // drains, then the log is back
        kelo_log_puts("after");
        // "after" needs about 0.22 ms for its five bytes at 230400 baud; the run must not end
        // before they are on the line.
        kelo_delay_ms(2);
    });
    g_console = nullptr;
    ASSERT_TRUE(r.returned) << r.run.reason << r.run.console;
    EXPECT_TRUE(second_is_null);
    EXPECT_TRUE(busy_held);
    EXPECT_FALSE(busy_free);
    EXPECT_EQ(console.text, "before|own|after");
    EXPECT_TRUE(sim::bus::violations().empty()) << sim::bus::violations_text();
}

// Two threads compete for one port: the logger is in the middle of a line when the body asks for
// the handle. The acquire has to let the line finish, and the release has to bring the log back
// for "again".
TEST(Serial, ALineBeingLoggedFinishesBeforeTheLogPortIsTakenAndComesBackWhole) {
    FarEnd console(sim::chip().usart6, 230400);
    g_console = &console;
    g_far = nullptr;
    const auto r = run([] {
        kelo_hal_serial_control_init();
        kelo_hal_serial_control_set_logging_config(KeloHalSerialIdUsart6, 230400);
        // A lower-priority thread logs a line that takes milliseconds on the wire; the port is
        // acquired while it is on its way.
        KeloThread* logger = kelo_thread_alloc_ex("Logger", 2048, [](void*) -> int32_t {
            kelo_log_print_format(KeloLogLevelInfo, "Test", "%s", "a line long enough to take a while on the wire");
            return 0;
        }, nullptr);
        // Being lower than the body, the logger gets the processor only while the body sleeps, and
        // the body takes over as soon as its delay ends.
        kelo_thread_set_priority(logger, KeloThreadPriorityLow);
        kelo_thread_start(logger);
        // This sleep is what lets the logger start its line before the port is asked for.
        kelo_delay_tick(1);
        KeloHalSerialHandle* usart6 = kelo_hal_serial_control_acquire(KeloHalSerialIdUsart6);
        kelo_hal_serial_init(usart6, 230400);
        const uint8_t own[] = "|own|";
        kelo_hal_serial_tx(usart6, own, 5, KELO_HAL_SERIAL_TX_NO_LIMIT);
        kelo_hal_serial_control_release(usart6);
        kelo_log_print_format(KeloLogLevelInfo, "Test", "%s", "again");
        // The thread has to finish before its memory is freed.
        kelo_thread_join(logger);
        kelo_thread_free(logger);
        kelo_delay_ms(2);
    });
    g_console = nullptr;
    ASSERT_TRUE(r.returned) << r.run.reason << r.run.console;
    // From "[I]" on, the line is 62 bytes, about 2.7 ms at 230400 baud. The search starts there
    // because whatever the logger prints in front is not compared.
    const std::string line = "[I][Test] \033[0ma line long enough to take a while on the wire\r\n";
    const size_t at = console.text.find(line);
    ASSERT_NE(at, std::string::npos) << console.text;
    // The holder's bytes must come directly after the line feed, which rules out both a cut line
    // and a mixture of the two.
    EXPECT_EQ(console.text.substr(at + line.size(), 5), "|own|") << console.text;
    EXPECT_NE(console.text.find("[I][Test] \033[0magain\r\n"), std::string::npos) << console.text;
}

TEST(Serial, RatesBecomePrescalerOversamplingAndDivider) {
    struct Case {
        uint32_t rate;
        uint32_t presc, brr;
        bool over8;
        uint32_t read_back;
    };
    // Rates read back are computed from the registers and truncated: 160 MHz / 694 gives 230547.
    // For 10 baud, a prescaler of 128 would need a divider of 125000, too large for 16 bits, while
    // 256 needs 62500. For 12 Mbaud, 27 is 0x1B; halving the low nibble B gives 5 and loses a bit,
    // so 0x15 reads back as 26, and 320 MHz / 26 is 12307692.
    static const Case cases[] = {
        {921600, 0, 174, false, 919540},       // (160 MHz + 460800) / 921600
        {230400, 0, 694, false, 230547},
        {9600, 0, 16667, false, 9599},
        {10, 11, 62500, false, 10},            // 160 MHz / 256
        {12000000, 0, 0x15, true, 12307692},   // 8x oversampling: divider 27, its low nibble halved
        {20000000, 0, 16, true, 20000000},
    };
    FarEnd far(sim::chip().usart2, 115200);
    g_far = &far;
    // Each rate gets a run of its own, so one case's register values cannot carry a later one.
    for (const Case& c : cases) {
        static const Case* current;
        static uint32_t presc, brr, cr1, read_back, model;
        current = &c;
        const auto r = run([] {
            kelo_hal_serial_control_init();
            KeloHalSerialHandle* h = kelo_hal_serial_control_acquire(KeloHalSerialIdUsart2);
            kelo_hal_serial_init(h, 115200);
            kelo_hal_serial_set_baud_rate(h, current->rate);  // on a running port
            // Registers are sampled while the handle is still held, before the release can change
            // the port.
            presc = usart2(usart::PRESC);
            brr = usart2(usart::BRR);
            cr1 = usart2(usart::CR1);
            read_back = kelo_hal_serial_get_baud_rate(h);
            model = sim::chip().usart2.bit_rate();
            kelo_hal_serial_control_release(h);
        });
        ASSERT_TRUE(r.returned) << c.rate << ": " << r.run.reason << r.run.console;
        EXPECT_EQ(presc, c.presc) << c.rate;
        EXPECT_EQ(brr, c.brr) << c.rate;
        EXPECT_EQ((cr1 & usart::CR1_OVER8) != 0, c.over8) << c.rate;
        EXPECT_TRUE(cr1 & usart::CR1_UE) << c.rate;
        EXPECT_EQ(read_back, c.read_back) << c.rate;
        // The tolerance is a hundredth of a percent plus one, for rounding: 1 baud at a rate of
        // 10, 2001 baud at 20000000.
        EXPECT_NEAR(model, read_back, read_back / 10000 + 1) << c.rate;
        // Written with the port disabled: the chip took every write.
        EXPECT_TRUE(sim::bus::violations().empty()) << c.rate << ": " << sim::bus::violations_text();
    }
    g_far = nullptr;
}

// Asking about a rate and setting it behave differently. The query answers false just outside the
// limits, at 9 and 20000001, while setting an unsupported rate halts the system.
TEST(Serial, RatesOutsideTenToTwentyMillionAreRefused) {
    static bool low, high, lowest, highest;
    const auto probe = run([] {
        // The query takes a null handle here without stopping the run, so the range does not
        // depend on a port.
        low = kelo_hal_serial_is_baud_rate_supported(nullptr, 9);
        lowest = kelo_hal_serial_is_baud_rate_supported(nullptr, 10);
        highest = kelo_hal_serial_is_baud_rate_supported(nullptr, 20000000);
        high = kelo_hal_serial_is_baud_rate_supported(nullptr, 20000001);
    });
    ASSERT_TRUE(probe.returned);
    EXPECT_FALSE(low);
    EXPECT_TRUE(lowest);
    EXPECT_TRUE(highest);
    EXPECT_FALSE(high);
    // A separate run, since the body is not expected to get past its last call.
    const auto refused = run([] {
        kelo_hal_serial_control_init();
        KeloHalSerialHandle* h = kelo_hal_serial_control_acquire(KeloHalSerialIdUsart2);
        kelo_hal_serial_init(h, 115200);
        kelo_hal_serial_set_baud_rate(h, 20000001);
    });
    EXPECT_EQ(refused.run.end, sim::RunEnd::Halted) << refused.run.console;
}

// The same 40 bytes are sent twice. With the transmitter off, the limited call fills the FIFO with
// 8, finds no room for the ninth and gives up; with it on, the unlimited call waits for room until
// all 40 are accepted.
TEST(Serial, TransmitWithALimitStopsOnAStalledPortWithoutOneItWaits) {
    FarEnd far(sim::chip().usart2, 921600);
    g_far = &far;
    static size_t limited, unlimited;
    static sim::Nanos unlimited_took;
    const auto r = run([] {
        kelo_hal_serial_control_init();
        KeloHalSerialHandle* h = kelo_hal_serial_control_acquire(KeloHalSerialIdUsart2);
        kelo_hal_serial_init(h, 921600);
        uint8_t data[40];
        for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>('a' + i % 26);
        // Receiver only: nothing leaves the transmit FIFO.
        kelo_hal_serial_set_transfer_direction(h, KeloHalSerialDirectionRx);
        limited = kelo_hal_serial_tx(h, data, sizeof data, 5);
        // Throws away the 8 bytes stuck in the FIFO. Left there, they would go out once the
        // transmitter is on, and the far end would see 48 bytes instead of 40.
        kelo_hal_serial_clear(h, KeloHalSerialDirectionTx);
        kelo_hal_serial_set_transfer_direction(h, KeloHalSerialDirectionTxRx);
        // Measured in simulated time, so the speed of the host does not matter.
        const sim::Nanos start = sim::now();
        unlimited = kelo_hal_serial_tx(h, data, sizeof data, KELO_HAL_SERIAL_TX_NO_LIMIT);
        unlimited_took = sim::now() - start;
        kelo_hal_serial_control_release(h);
    });
    g_far = nullptr;
    ASSERT_TRUE(r.returned) << r.run.reason << r.run.console;
    EXPECT_EQ(limited, 8u);  // the FIFO's depth
    EXPECT_EQ(unlimited, 40u);
    // The last 8 bytes fit the FIFO; the transmitter had to send the others (and an idle frame) first.
    EXPECT_GE(unlimited_took, 32u * 10875);
    ASSERT_EQ(far.text.size(), 40u);  // release drained the rest
    EXPECT_EQ(far.text.substr(0, 4), "abcd");
}

// The callback gathers events and bytes for the whole run, first from good frames and then from
// frames sent too slowly. The events are OR-ed together, so the checks ask whether a kind ever
// occurred, not how often.
TEST(Serial, ReceptionReportsDataAndLineErrorsFromTheInterrupt) {
    FarEnd far(sim::chip().usart2, 115200);
    g_far = &far;
    struct Seen {
        std::string bytes;
        uint32_t events = 0;
    };
    static Seen seen;
    // The static still holds the previous result if the test is repeated.
    seen = {};
    const auto r = run([] {
        kelo_hal_serial_control_init();
        KeloHalSerialHandle* h = kelo_hal_serial_control_acquire(KeloHalSerialIdUsart2);
        kelo_hal_serial_init(h, 115200);
        kelo_hal_serial_set_callback(h, nullptr, [](KeloHalSerialHandle* handle, KeloHalSerialRxEvent events, void* context) {
            auto* s = static_cast<Seen*>(context);
            s->events |= events;
            while (kelo_hal_serial_rx_available(handle)) s->bytes += static_cast<char>(kelo_hal_serial_rx(handle));
        }, &seen);
        kelo_hal_serial_async_rx_start(h, true);
        g_far->uart.send("hello");
        // Five frames take about 0.43 ms at 115200 baud, so "hello" is complete before the far end
        // changes its rate.
        kelo_delay_ms(2);
        // A far end 10 % slow: framing errors.
        g_far->uart.set_bit_rate(103680);
        // Zeros keep the line low for the start bit and eight data bits, 86.8 us at the slow rate.
        // The receiver looks for the stop bit after 9.5 of its own bits, about 82.5 us, and finds
        // the line still low.
        const uint8_t zeros[4] = {};
        g_far->uart.send(zeros, sizeof zeros);
        kelo_delay_ms(2);
        kelo_hal_serial_async_rx_stop(h);
        // Reception is stopped before the callback is taken away, and both happen while the handle
        // is still valid.
        kelo_hal_serial_set_callback(h, nullptr, nullptr, nullptr);
        kelo_hal_serial_control_release(h);
    });
    g_far = nullptr;
    ASSERT_TRUE(r.returned) << r.run.reason << r.run.console;
    // Only the first five bytes are compared, because the damaged frames may deliver bytes too.
    EXPECT_EQ(seen.bytes.substr(0, 5), "hello");
    EXPECT_TRUE(seen.events & KeloHalSerialRxEventData);
    EXPECT_TRUE(seen.events & KeloHalSerialRxEventFrameError);
    EXPECT_FALSE(seen.events & KeloHalSerialRxEventOverrunError);
}

// One body tries both outcomes in turn: detection that sees a 0x55 frame in time, then detection
// on a silent line. After the failure, a stray 0x55 and a normal "ok" show that detection is
// really off and the old rate works.
TEST(Serial, AutomaticBaudRateLocksOnA0x55FrameAndATimeoutFailsAndRestoresTheRate) {
    FarEnd far(sim::chip().usart2, 921600);
    g_far = &far;
    static bool locked, timed_out;
    static uint32_t locked_rate, restored_rate, cr2_after;
    static std::string after;
    after.clear();
    const auto r = run([] {
        kelo_hal_serial_control_init();
        KeloHalSerialHandle* h = kelo_hal_serial_control_acquire(KeloHalSerialIdUsart2);
        kelo_hal_serial_init(h, 115200);
        // The next call blocks until it locks or its limit passes, so the frame has to be
        // scheduled beforehand to arrive during the wait.
        sim::schedule_in(100 * sim::kMicro, [] { g_far->uart.send("\x55"); });
        locked = kelo_hal_serial_set_auto_baud_rate(h, KeloHalSerialAutoBaudRateMode0x55Frame, 100);
        locked_rate = kelo_hal_serial_get_baud_rate(h);
        // Drops whatever the detection frame left in the receiver, so that it cannot end up in the
        // text collected below.
        kelo_hal_serial_clear(h, KeloHalSerialDirectionRx);

        // Gives the failing attempt a known rate to come back to, different from the one just
        // detected.
        kelo_hal_serial_set_baud_rate(h, 115200);
        timed_out = !kelo_hal_serial_set_auto_baud_rate(h, KeloHalSerialAutoBaudRateMode0x55Frame, 10);
        restored_rate = kelo_hal_serial_get_baud_rate(h);
        cr2_after = usart2(usart::CR2);
        // A later 0x55 at another rate must not change the port's rate: it arrives as a wrong byte.
        g_far->uart.send("\x55");
        // The stray frame must be off the line before the far end's rate changes; at 921600 baud
        // it needs only about 11 us.
        kelo_delay_ms(1);
        g_far->uart.set_bit_rate(115200);
        g_far->uart.send("ok");
        kelo_delay_ms(1);
        while (kelo_hal_serial_rx_available(h)) after += static_cast<char>(kelo_hal_serial_rx(h));
        kelo_hal_serial_control_release(h);
    });
    g_far = nullptr;
    ASSERT_TRUE(r.returned) << r.run.reason << r.run.console;
    EXPECT_TRUE(locked);
    EXPECT_EQ(locked_rate, 919540u);
    EXPECT_TRUE(timed_out);
    EXPECT_EQ(restored_rate, 115190u);  // 160 MHz / 1389, truncated
    EXPECT_FALSE(cr2_after & usart::CR2_ABREN);
    // Also protects the next line: with fewer than two bytes, size() - 2 would wrap round to a
    // huge position.
    ASSERT_GE(after.size(), 2u);
    // The stray 0x55 was sent at eight times the port's rate, so what it decodes to is left open
    // and only the tail is compared.
    EXPECT_EQ(after.substr(after.size() - 2), "ok");
    EXPECT_TRUE(sim::bus::violations().empty()) << sim::bus::violations_text();
}

// Both ports get the same RTS/CTS request. USART1 sets both enable bits; USART2 leaves them clear
// and the run still returns, so the request is ignored there rather than treated as misuse.
TEST(Serial, FlowControlOnlyOnAPortWithTheLines) {
    FarEnd far(sim::chip().usart2, 115200);
    g_far = &far;
    static uint32_t cr3_usart1, cr3_usart2;
    const auto r = run([] {
        kelo_hal_serial_control_init();
        KeloHalSerialHandle* h1 = kelo_hal_serial_control_acquire(KeloHalSerialIdUsart1);
        KeloHalSerialHandle* h2 = kelo_hal_serial_control_acquire(KeloHalSerialIdUsart2);
        kelo_hal_serial_init(h1, 115200);
        kelo_hal_serial_init(h2, 115200);
        kelo_hal_serial_set_hw_flow_control(h1, KeloHalSerialHwFlowControlRtsCts);
        kelo_hal_serial_set_hw_flow_control(h2, KeloHalSerialHwFlowControlRtsCts);
        // Read while both handles are held, as the release may change the port's registers.
        cr3_usart1 = reg_read32(USART1_BASE + usart::CR3);
        cr3_usart2 = usart2(usart::CR3);
        kelo_hal_serial_control_release(h1);
        kelo_hal_serial_control_release(h2);
    });
    g_far = nullptr;
    ASSERT_TRUE(r.returned) << r.run.reason << r.run.console;
    EXPECT_EQ(cr3_usart1 & (usart::CR3_RTSE | usart::CR3_CTSE), usart::CR3_RTSE | usart::CR3_CTSE);
    EXPECT_EQ(cr3_usart2 & (usart::CR3_RTSE | usart::CR3_CTSE), 0u);
}

TEST(Serial, MisuseStopsTheSystemWithItsText) {
    struct Case {
        const char* what;
        // A plain function pointer, so a case may not capture anything.
        void (*body)();
        const char* crash;
    };
    const Case cases[] = {
        {"null handle", [] { kelo_hal_serial_is_enabled(nullptr); }, "Serial: handle is NULL"},
        {"not initialised", [] {
             // Acquiring gives a handle but does not initialise the port; that gap is what this
             // case tests.
             KeloHalSerialHandle* h = kelo_hal_serial_control_acquire(KeloHalSerialIdUsart2);
             kelo_hal_serial_is_enabled(h);
         }, "Serial: handle is not initialized"},
        {"direction", [] {
             KeloHalSerialHandle* h = kelo_hal_serial_control_acquire(KeloHalSerialIdUsart2);
             kelo_hal_serial_init(h, 115200);
             kelo_hal_serial_set_transfer_direction(h, static_cast<KeloHalSerialDirection>(4));
         }, "Serial: Invalid transfer direction"},
        {"data bits", [] {
             KeloHalSerialHandle* h = kelo_hal_serial_control_acquire(KeloHalSerialIdUsart2);
             kelo_hal_serial_init(h, 115200);
             kelo_hal_serial_set_config(h, static_cast<KeloHalSerialConfigDataBits>(3), KeloHalSerialConfigParityNone,
                                        KeloHalSerialConfigStopBits_1);
         }, "Serial: Invalid data bits"},
        {"parity", [] {
             KeloHalSerialHandle* h = kelo_hal_serial_control_acquire(KeloHalSerialIdUsart2);
             kelo_hal_serial_init(h, 115200);
             kelo_hal_serial_set_config(h, KeloHalSerialConfigDataBits8, static_cast<KeloHalSerialConfigParity>(3),
                                        KeloHalSerialConfigStopBits_1);
         }, "Serial: Invalid parity"},
        {"stop bits", [] {
             KeloHalSerialHandle* h = kelo_hal_serial_control_acquire(KeloHalSerialIdUsart2);
             kelo_hal_serial_init(h, 115200);
             kelo_hal_serial_set_config(h, KeloHalSerialConfigDataBits8, KeloHalSerialConfigParityNone,
                                        static_cast<KeloHalSerialConfigStopBits>(4));
         }, "Serial: Invalid stop bits"},
        {"serial id", [] {
             // Built by hand instead of acquired, since an id outside the ports could not come
             // from the control functions. It is static, so it is not on the stack of the thread
             // that halts.
             static KeloHalSerialHandle bogus{static_cast<KeloHalSerialId>(7), true};
             kelo_hal_serial_init(&bogus, 115200);
         }, "Invalid serial id"},
    };
    // Every case ends in a halt, so each needs a fresh run; several in one body would never get
    // past the first.
    for (const Case& c : cases) {
        static void (*body)();
        body = c.body;
        kelo_test::Options options = with_image_vectors();
        // The crash text is searched for in the run's console, so the log must go there this time.
        options.log_to_console = true;
        const auto r = kelo_test::run(
            [] {
                kelo_hal_interrupt_init();
                kelo_hal_serial_control_init();
                body();
                return 0;
            },
            options);
        EXPECT_EQ(r.run.end, sim::RunEnd::Halted) << c.what;
        EXPECT_NE(kelo_test::crash_report(r.run.console).find(c.crash), std::string::npos) << c.what << ": " << r.run.console;
    }
}

// Checks two properties of the log port in one run: a crash straight after 50 queued lines still
// puts its full report on the wire, and the bytes leave at the line's full speed.
TEST(Serial, TheLogPortSendsBackToBackAndACrashReportLeavesItWhole) {
    FarEnd console(sim::chip().usart6, 230400);
    g_console = &console;
    g_far = nullptr;
    const auto r = run([] {
        kelo_hal_serial_control_init();
        kelo_hal_serial_control_set_logging_config(KeloHalSerialIdUsart6, 230400);
        for (int i = 0; i < 50; ++i) kelo_log_print_format(KeloLogLevelInfo, "Test", "line %d of the throughput run", i);
        // Does not return, so the run is judged by its Halted end and not by returned.
        kelo_crash("after the lines");
    });
    g_console = nullptr;
    ASSERT_EQ(r.run.end, sim::RunEnd::Halted) << r.run.reason;
    // Halted right after the report: its last bytes were on the line before the core stopped.
    const std::string end = "System halted. Connect debugger for more info\r\n\033[0m\r\n";
    // Guards the subtraction below, which would wrap round if the console had received less than
    // the closing text.
    ASSERT_GE(console.text.size(), end.size());
    EXPECT_EQ(console.text.substr(console.text.size() - end.size()), end);
    EXPECT_NE(console.text.find("[CRASH][Body] after the lines"), std::string::npos) << console.text;

    // While the log has text, frames follow each other without a gap: 230400 / 10 bytes per second.
    const auto& traffic = sim::chip().usart6.traffic();
    // The 50 lines alone are over 2200 bytes from "[I]" on, enough for the average below to mean
    // something.
    ASSERT_GT(traffic.size(), 1000u);
    const sim::Nanos frame = sim::uart_frame_time(sim::chip().usart6.bit_rate());
    // The stamps of the first and last bytes lie one frame less apart than the number of frames,
    // so a frame time is added back.
    const sim::Nanos span = traffic.back().time + frame - traffic.front().time;
    const double per_second = static_cast<double>(traffic.size()) * sim::kSecond / static_cast<double>(span);
    std::printf("log port: %zu bytes in %.3f ms of simulated time, %.0f bytes/s (230400 / 10 = 23040)\n",
                traffic.size(), static_cast<double>(span) / sim::kMilli, per_second);
    // One percent either way is enough for the rounded divider: 160 MHz / 694 is 230547 baud, or
    // about 23055 bytes per second. Regular gaps between frames would push the average below the
    // lower bound.
    EXPECT_GT(per_second, 23040 * 0.99);
    EXPECT_LE(per_second, 23040 * 1.01);
}
