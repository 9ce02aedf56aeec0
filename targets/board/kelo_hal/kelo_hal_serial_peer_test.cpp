// The serial ports against real programs: bytes through the pseudo-terminal bridge to a shell command
// and back, and sigrok-cli's UART decoder reading the wire of the port's VCD trace.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "chip.h"
#include "kelo/core/kernel.h"
#include "kelo_hal_interrupt.h"
#include "kelo_hal_serial.h"
#include "kelo_test.h"
#include "pty_link.h"
#include "trace.h"

extern char** environ;

namespace {

// Both runs dispatch interrupts through the HAL's own vector table. The bridge test depends on it,
// because its receive callback is reached from the USART interrupt.
kelo_test::Options with_image_vectors() {
    kelo_test::Options options;
    options.run.vector_table = kelo_hal_interrupt_vector_table();
    return options;
}

}  // namespace

TEST(SerialPeer, BytesGoThroughThePtyBridgeToAProgramAndBack) {
    std::string error;
    auto pty = sim::PtyLink::open(sim::chip().usart2.link(), sim::UartSide::Device, {.bit_rate = 115200}, &error);
    ASSERT_NE(pty, nullptr) << error;
    // The program echoes the first line it reads, in capitals, on the same terminal.
    const std::string path = pty->slave_path();
    // With sh -c, the first argument after the script becomes $0, so the terminal's path reaches
    // the script without being pasted into its text. head ends after one line, which ends the
    // whole pipeline.
    const char* argv[] = {"sh", "-c", "head -n 1 <\"$0\" | tr a-z A-Z >\"$0\"", path.c_str(), nullptr};
    pid_t program = 0;
    // posix_spawnp returns the error number itself, so 0 is the success value to compare with.
    ASSERT_EQ(posix_spawnp(&program, "sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // The body below captures nothing and can reach only statics. They are assigned outside the
    // declaration because an initialiser would run only once, even if the test is repeated in one
    // process.
    static sim::PtyLink* bridge;
    bridge = pty.get();
    static std::string received;
    received.clear();
    const auto run = kelo_test::run(
        [] {
            bridge->start();
            kelo_hal_interrupt_init();
            kelo_hal_serial_control_init();
            KeloHalSerialHandle* h = kelo_hal_serial_control_acquire(KeloHalSerialIdUsart2);
            kelo_hal_serial_init(h, 115200);
            kelo_hal_serial_set_callback(h, nullptr, [](KeloHalSerialHandle* handle, KeloHalSerialRxEvent, void*) {
                while (kelo_hal_serial_rx_available(handle)) received += static_cast<char>(kelo_hal_serial_rx(handle));
            }, nullptr);
            kelo_hal_serial_async_rx_start(h, true);
            const char line[] = "hello, marlock\n";
            // The size leaves out the terminating NUL: 14 characters and the newline, the 15 bytes
            // counted at the end.
            kelo_hal_serial_tx(h, reinterpret_cast<const uint8_t*>(line), sizeof line - 1, KELO_HAL_SERIAL_TX_NO_LIMIT);
            // Virtual time does not run ahead of the program once it has the bytes: ten simulated seconds
            // are at least ten wall seconds for it to answer.
            for (int i = 0; i < 10000 && received.find('\n') == std::string::npos; ++i) kelo_delay_ms(1);
            // Reception stops while the handle is still held, since the call needs it; the bridge
            // goes last.
            kelo_hal_serial_async_rx_stop(h);
            kelo_hal_serial_control_release(h);
            bridge->stop();
            return 0;
        },
        with_image_vectors());
    int status = 0;
    // The child is collected before the first assertion that can leave the test, so a failed run
    // does not leave it unreaped.
    waitpid(program, &status, 0);
    ASSERT_TRUE(run.returned) << run.run.reason << run.run.console;
    EXPECT_EQ(received, "HELLO, MARLOCK\n");
    EXPECT_EQ(pty->bytes_to_program(), 15u);
    // A terminal that turned the newline into CR LF would make this 16, and one that echoed its
    // input would add the 15 bytes sent.
    EXPECT_EQ(pty->bytes_from_program(), 15u);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(SerialPeer, SigrokDecodesTheBytesTheDriverSentFromTheWireTrace) {
    sim::chip().usart2.trace_wire(true);
    const auto run = kelo_test::run(
        [] {
            kelo_hal_interrupt_init();
            kelo_hal_serial_control_init();
            KeloHalSerialHandle* h = kelo_hal_serial_control_acquire(KeloHalSerialIdUsart2);
            kelo_hal_serial_init(h, 115200);
            const char text[] = "Marlock\r\n";
            kelo_hal_serial_tx(h, reinterpret_cast<const uint8_t*>(text), sizeof text - 1, KELO_HAL_SERIAL_TX_NO_LIMIT);
            kelo_hal_serial_control_release(h);  // drains the transmitter
            // One millisecond is more than eleven 87 us frames, so the trace ends with an idle
            // line after the last stop bit.
            kelo_delay_ms(1);
            return 0;
        },
        with_image_vectors());
    // Switched off before any assertion can return, so later tests do not inherit the tracing.
    sim::chip().usart2.trace_wire(false);
    ASSERT_TRUE(run.returned) << run.run.reason;

    char path[] = "/tmp/marlock-usart-XXXXXX";
    // mkstemp creates the file and writes its real name into path. Only the name is needed, so the
    // descriptor is closed at once.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string error;
    ASSERT_TRUE(sim::trace().write_vcd(path, &error)) << error;
    int status = -1;
    // 2>&1 mixes the decoder's complaints into the output, where the failure messages below can
    // show them.
    const std::string decoded = kelo_test::command_output(std::string("sigrok-cli -I vcd -i ") + path +
                                                " -P uart:rx=USART2_TX:baudrate=115200 -A uart=rx-data 2>&1",
                                            &status);
    // Setting KEEP_VCD to any value keeps the trace for inspection. Otherwise it goes before the
    // results are checked, so a mismatch leaves no file behind.
    if (!getenv("KEEP_VCD")) std::remove(path);
    EXPECT_EQ(status, 0) << decoded;
    std::string bytes;
    // A decoded byte looks like "uart-1: 4D" for 'M': the label takes 8 characters and the two hex
    // digits follow, so the search resumes 10 further on.
    for (size_t at = 0; (at = decoded.find("uart-1: ", at)) != std::string::npos; at += 10)
        bytes += static_cast<char>(std::stoi(decoded.substr(at + 8, 2), nullptr, 16));
    EXPECT_EQ(bytes, "Marlock\r\n") << decoded;
}
