/*
 * Carries bytes between a simulated UART and a program on a pseudo-terminal, and holds virtual
 * time back to the program's pace. Bytes from the board arrive through the port's callback, queue
 * in to_program_ and are written to the master without blocking; what does not fit waits for the
 * next poll. Bytes from the program pass the optional from_program hook and go out through the
 * port. Each successful write resets the pair of clock readings that poll() measures against, and
 * poll() re-arms its own timer until stop().
 */
#include "pty_link.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace sim {

std::unique_ptr<PtyLink> PtyLink::open(UartLink& link, UartSide side, Options options, std::string* error) {
    std::unique_ptr<PtyLink> pty(new PtyLink(link, side, std::move(options)));
    // Reads errno before the return destroys the half-built link, whose destructor closes
    // descriptors and could change it.
    auto fail = [&](const char* what) {
        if (error) *error = std::string(what) + ": " + std::strerror(errno);
        return nullptr;
    };
    // Non-blocking, because a full or empty terminal must not hang the simulation thread in read
    // or write.
    pty->master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (pty->master_ < 0) return fail("posix_openpt");
    if (grantpt(pty->master_) != 0 || unlockpt(pty->master_) != 0) return fail("unlockpt");
    const char* name = ptsname(pty->master_);
    if (name == nullptr) return fail("ptsname");
    pty->slave_path_ = name;
    pty->slave_ = ::open(name, O_RDWR | O_NOCTTY);
    if (pty->slave_ < 0) return fail("open slave");
    termios raw{};
    if (tcgetattr(pty->slave_, &raw) != 0) return fail("tcgetattr");
    // Without raw mode the terminal would echo the board's bytes back and translate line ends.
    cfmakeraw(&raw);
    if (tcsetattr(pty->slave_, TCSANOW, &raw) != 0) return fail("tcsetattr");
    return pty;
}

PtyLink::PtyLink(UartLink& link, UartSide side, Options options)
    : options_(std::move(options)),
      port_(link, side, options_.bit_rate, [this](const UartByte& byte) { on_byte(byte); }) {}

PtyLink::~PtyLink() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
}

Nanos PtyLink::wall_now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<Nanos>(t.tv_sec) * kSecond + static_cast<Nanos>(t.tv_nsec);
}

void PtyLink::anchor() {
    anchor_virtual_ = now();
    anchor_wall_ = wall_now();
}

void PtyLink::start() {
    port_.forget();
    running_ = true;
    anchor();
    poll_timer_.start_in(options_.poll_interval, [this] { poll(); });
}

void PtyLink::stop() {
    running_ = false;
    poll_timer_.stop();
}

void PtyLink::on_byte(const UartByte& byte) {
    to_program_.push_back(byte.value);
    flush_to_program();
}

// Writes as much as the terminal takes and keeps the rest in order. The clocks are anchored anew
// only if something was written, so a full terminal does not win the board extra time.
void PtyLink::flush_to_program() {
    size_t done = 0;
    while (done < to_program_.size()) {
        const ssize_t n = write(master_, to_program_.data() + done, to_program_.size() - done);
        if (n <= 0) break;  // the program has not read enough yet: the rest goes at the next poll
        done += static_cast<size_t>(n);
    }
    if (done == 0) return;
    to_program_.erase(to_program_.begin(), to_program_.begin() + static_cast<ptrdiff_t>(done));
    bytes_to_program_ += done;
    anchor();
}

// Returns false when there is nothing to read, which ends the callers' loops. A chunk the hook has
// emptied still counts as read, but nothing is sent.
bool PtyLink::read_from_program() {
    std::vector<uint8_t> chunk(4096);
    const ssize_t n = read(master_, chunk.data(), chunk.size());
    if (n <= 0) return false;
    chunk.resize(static_cast<size_t>(n));
    bytes_from_program_ += chunk.size();
    if (options_.from_program) options_.from_program(chunk);
    if (!chunk.empty()) port_.send(chunk.data(), chunk.size());
    return true;
}

void PtyLink::poll() {
    if (!running_) return;
    flush_to_program();
    while (read_from_program()) {
    }
    // Virtual time since the last hand-over may not exceed the wall time since then.
    const Nanos ahead_until = anchor_wall_ + (now() - anchor_virtual_);
    const Nanos stall_start = wall_now();
    // With anchors at 5 ms virtual and 100 ms wall, a poll at 8 ms virtual waits until 103 ms
    // wall; if that has passed, the loop is skipped.
    for (Nanos wall = stall_start; wall < ahead_until; wall = wall_now()) {
        pollfd fd{master_, POLLIN, 0};
        const Nanos wait = ahead_until - wall;
        // Rounds up, so that a rest of 0.2 ms sleeps 1 ms instead of spinning with a zero timeout.
        const int ms = static_cast<int>((wait + kMilli - 1) / kMilli);
        if (::poll(&fd, 1, ms) > 0 && (fd.revents & POLLIN) != 0) {
            // The program has answered: the board takes it now; the next poll keeps the pace.
            bool any = false;
            while (read_from_program()) any = true;
            if (any) break;
        }
        flush_to_program();
    }
    const Nanos stalled = wall_now() - stall_start;
    total_stall_ += stalled;
    if (stalled > longest_stall_) longest_stall_ = stalled;
    poll_timer_.start_in(options_.poll_interval, [this] { poll(); });
}

}  // namespace sim
