// Running the `marlock` binary and the peers (fsck, mtools, sfdisk, GNU tar) from end-to-end tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace tool_test {

namespace fs = std::filesystem;

struct Out {
    int status = -1;   // exit status; 128 + N when a signal N ended it
    std::string text;  // standard output and standard error
    long max_rss_kib = 0;
};

// Runs a shell command; the `marlock` under test is `$M` (MARLOCK overrides the one built here).
inline Out sh(const std::string& command, bool merge_stderr = true) {
    const char* override_tool = std::getenv("MARLOCK");
    const std::string full = "M='" + std::string(override_tool != nullptr ? override_tool : MARLOCK_TOOL) + "'; export M; { " +
                             command + "\n}" + (merge_stderr ? " 2>&1" : "");
    Out out;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return out;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        execl("/bin/sh", "sh", "-c", full.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) out.text.append(buf, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    out.max_rss_kib = usage.ru_maxrss;
    return out;
}

// A folder of its own for each test program, removed at the end.
inline const std::string& dir() {
    static const struct Folder {
        std::string path;
        Folder() {
            char p[] = "/tmp/marlock_tool_test.XXXXXX";
            path = mkdtemp(p);
        }
        ~Folder() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } folder;
    return folder.path;
}

inline void write(const std::string& path, const std::string& data) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

inline std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Deterministic bytes that compress poorly enough to be realistic.
inline std::string bytes(size_t n, int seed) {
    std::string s(n, '\0');
    uint32_t x = 2463534242u + static_cast<uint32_t>(seed) * 7919u;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x);
    }
    return s;
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Shell text for after "COMMAND & P=$!": waits until the shell test `condition` holds while P runs (at most
// a minute), then sends Ctrl-C's signal and waits for P. The exit status is P's (99: it never got there).
inline std::string interrupt_when(const std::string& condition) {
    return "i=0; while ! { " + condition + "; } >/dev/null 2>&1; do kill -0 $P 2>/dev/null || exit 98; "
           "i=$((i + 1)); if [ $i -gt 6000 ]; then kill -KILL $P; exit 99; fi; sleep 0.01; done; kill -INT $P; wait $P";
}

// True when what `command` writes is exactly the file's bytes (compared by cmp, so a mismatch prints
// nothing binary).
inline bool same_bytes(const std::string& command, const std::string& file) {
    return sh(command + " | cmp -s - '" + file + "'").status == 0;
}

// The checksum of a file, to show it was not touched.
inline std::string digest(const std::string& path) {
    const Out out = sh("cksum < '" + path + "'", false);
    return out.text;
}

// Partition N of an image copied out (fsck.exfat checks whole files only).
inline std::string partition_copy(const std::string& image, int number) {
    const std::string out = image + ".p" + std::to_string(number);
    const Out r = sh("sfdisk -d '" + image + "' | awk -F'[=,]' '/^[^ ]*" + std::to_string(number) +
                     " :/ { print $2, $4 }' | { read start size; dd if='" + image + "' of='" + out +
                     "' bs=512 skip=$start count=$size status=none; }");
    EXPECT_EQ(r.status, 0) << r.text;
    return out;
}

// fsck of the exFAT volume on partition N: the report, empty when clean.
inline std::string fsck_exfat(const std::string& image, int number) {
    const std::string part = partition_copy(image, number);
    const Out r = sh("fsck.exfat -n '" + part + "'");
    fs::remove(part);
    return r.status == 0 ? "" : r.text;
}

inline std::string fsck_vfat(const std::string& image) {
    const Out r = sh("fsck.vfat -n '" + image + "'");
    return r.status == 0 ? "" : r.text;
}

}  // namespace tool_test
