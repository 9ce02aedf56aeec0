// The Kermit sender against real Kermit programs (gkermit, C-Kermit) on a pseudo-terminal: the sender runs
// in a task on the virtual board, its frames reach the program through the pty bridge, and the file the
// program stores must equal the image.
//
// Both programs answer the Send-Init with 22 parameter bytes where the SiWx917 gives 13. Untrimmed, the
// sender refuses the answer; a shim in front of the program cuts the answer to the 13 bytes (LEN and check
// recomputed) so that the transfer goes on.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "fkermit.h"
#include "kelo_test.h"
#include "kermit_test_support.h"
#include "kermit_wire.h"
#include "pty_link.h"

extern char** environ;

namespace {

namespace kw = sim::kermit;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kRate = 919540;  // 921600 from the board's 160 MHz clock, on both ends

// Cuts the first Send-Init answer the program sends to 13 parameter bytes; everything else passes.
class SendInitTrimmer {
public:
    void operator()(Bytes& chunk) {
        if (done_) return;
        Bytes out;
        for (size_t i = 0; i < chunk.size(); ++i) {
            const uint8_t c = chunk[i];
            if (c == kw::kSoh) packet_start_ = held_.size();
            held_.push_back(c);
            if (parser_.feed(c) != kw::Parser::Event::Packet) continue;
            const kw::Packet& p = parser_.packet();
            if (p.type == 'Y' && p.seq == 0) {
                held_.resize(packet_start_);
                const Bytes trimmed = kw::build_packet('Y', 0, Bytes(p.data.begin(), p.data.begin() + std::min<size_t>(13, p.data.size())));
                held_.insert(held_.end(), trimmed.begin(), trimmed.end());
                original_size_ = p.data.size();
                done_ = true;
                held_.insert(held_.end(), chunk.begin() + static_cast<ptrdiff_t>(i) + 1, chunk.end());
                break;
            }
        }
        if (done_ || held_.size() > 4096) {
            out.swap(held_);
            done_ = true;
        }
        chunk.swap(out);
    }
    size_t original_size() const { return original_size_; }

private:
    kw::Parser parser_;
    Bytes held_;
    size_t packet_start_ = 0;
    bool done_ = false;
    size_t original_size_ = 0;
};

struct Program {
    pid_t pid = -1;
    std::string dir;
};

// Starts `argv` in a new short directory; with `stdio_on_pty` its standard input and output are the pty.
Program start(std::vector<std::string> argv, const std::string& slave, bool stdio_on_pty) {
    Program program;
    char dir[] = "/tmp/kmXXXXXX";
    if (mkdtemp(dir) == nullptr) return program;
    program.dir = dir;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir);
    const std::string input = stdio_on_pty ? slave : "/dev/null";
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdio_on_pty ? slave.c_str() : "/dev/null", O_RDWR, 0);
    const std::string log = program.dir + "/stderr.log";
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawnp(&program.pid, args[0], &actions, nullptr, args.data(), environ) != 0) program.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return program;
}

// Waits up to `seconds` for the program to end, then ends it; true when it ended by itself with status 0.
bool finish(Program& program, int seconds) {
    int status = 0;
    for (int i = 0; i < seconds * 20; ++i) {
        if (waitpid(program.pid, &status, WNOHANG) == program.pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(program.pid, SIGKILL);
    waitpid(program.pid, &status, 0);
    return false;
}

// The one file the program stored (other than its own log), and removes the directory.
Bytes stored_file(const Program& program, std::string* name) {
    Bytes data;
    DIR* d = opendir(program.dir.c_str());
    std::vector<std::string> entries;
    while (d != nullptr) {
        const dirent* e = readdir(d);
        if (e == nullptr) break;
        const std::string n = e->d_name;
        if (n != "." && n != "..") entries.push_back(n);
    }
    if (d != nullptr) closedir(d);
    for (const std::string& n : entries) {
        const std::string path = program.dir + "/" + n;
        if (n != "stderr.log") {
            *name = n;
            std::ifstream in(path, std::ios::binary);
            data.assign(std::istreambuf_iterator<char>(in), {});
        }
        unlink(path.c_str());
    }
    rmdir(program.dir.c_str());
    return data;
}

struct PeerRun {
    kermit_test::Transfer transfer;
    std::vector<std::string> lines;
    bool program_ok = false;
    Bytes file;
    std::string name;
    size_t answer_size = 0;
    sim::Nanos time = 0;
};

enum class Peer { GKermit, CKermit };

PeerRun run_peer(Peer peer, const Bytes& image, bool trim) {
    PeerRun result;
    sim::UartLink link;
    kermit_test::BoardPort port(link, kRate);
    SendInitTrimmer trimmer;
    sim::PtyLink::Options options;
    options.bit_rate = kRate;
    if (trim) options.from_program = [&](Bytes& chunk) { trimmer(chunk); };
    std::string error;
    std::unique_ptr<sim::PtyLink> pty = sim::PtyLink::open(link, sim::UartSide::Device, options, &error);
    EXPECT_TRUE(pty) << error;
    if (!pty) return result;
    Program program =
        peer == Peer::GKermit
            ? start({"gkermit", "-r", "-i", "-w", "-P"}, pty->slave_path(), true)
            : start({"kermit", "-Y", "-l", pty->slave_path(), "-i", "-r", "-q"}, pty->slave_path(), false);
    EXPECT_GT(program.pid, 0);
    if (program.pid <= 0) return result;
    auto run = kelo_test::run([&] {
        link.forget();
        port.attach();
        pty->start();
        kermit_test::MemoryImage source{image};
        result.transfer = kermit_test::send_over(port, source, 10000);
        pty->stop();
        return 0;
    });
    EXPECT_TRUE(run.returned) << run.run.reason;
    result.lines = kermit_test::log_lines(run.run.console, "Kermit");
    result.time = run.run.time;
    result.program_ok = finish(program, trim ? 20 : 1);
    result.file = stored_file(program, &result.name);
    result.answer_size = trimmer.original_size();
    return result;
}

struct PeerCase {
    const char* name;
    Bytes image;
};

std::vector<PeerCase> peer_cases() {
    return {
        {"random 200 kB", kermit_test::random_bytes(200 * 1024, 51)},
        {"all 256 byte values", kermit_test::all_byte_values(64)},
        {"all control data", kermit_test::all_prefixed_bytes(50 * 1024)},
    };
}

void expect_arrives(Peer peer) {
    for (const PeerCase& c : peer_cases()) {
        SCOPED_TRACE(c.name);
        const PeerRun r = run_peer(peer, c.image, true);
        EXPECT_TRUE(r.transfer.ok);
        EXPECT_EQ(r.answer_size, 22u) << "the program's own Send-Init answer";
        ASSERT_FALSE(r.lines.empty());
        EXPECT_EQ(r.lines.back(), "I File transfer done");
        EXPECT_TRUE(r.program_ok);
        // C-Kermit stores incoming names in lower case by default.
        EXPECT_EQ(strcasecmp(r.name.c_str(), "FIRMWA.RPS"), 0) << r.name;
        EXPECT_EQ(r.file.size(), c.image.size());
        EXPECT_TRUE(r.file == c.image) << "the stored file differs";
    }
}

void expect_refused_untrimmed(Peer peer) {
    const PeerRun r = run_peer(peer, kermit_test::random_bytes(1000, 52), false);
    EXPECT_FALSE(r.transfer.ok);
    EXPECT_FALSE(r.transfer.silent);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"E Invalid ACK packet size: 22"}));
    EXPECT_TRUE(r.file.empty());
}

TEST(KermitSenderWithPeers, GKermitStoresTheImage) { expect_arrives(Peer::GKermit); }
TEST(KermitSenderWithPeers, CKermitStoresTheImage) { expect_arrives(Peer::CKermit); }
TEST(KermitSenderWithPeers, UntrimmedAnswersAreRefused) {
    expect_refused_untrimmed(Peer::GKermit);
    expect_refused_untrimmed(Peer::CKermit);
}

}  // namespace
