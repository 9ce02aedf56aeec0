// What the marlock tool does to files on the host so that it never damages a user's files: image locks,
// temporary files that go away on Ctrl-C, atomic replacement, checked sizes and reproducible times.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace marlock {

// ---- Interruption (Ctrl-C, SIGTERM, SIGHUP, and SIGPIPE when a reader of our output goes) ----

// Installs the handlers. A signal removes every registered temporary path and ends the process with
// that signal, unless an InterruptPoint is alive: then the signal only sets interrupted() and the code
// stops at its next safe point and cleans up itself (a second signal ends the process at once).
void install_interrupt_handlers();
bool interrupted();
// The exit status of a command stopped by a signal: 128 + its number, as shells report it.
int interrupted_exit_status();

// Marks a stretch of work that must not be cut in the middle (writes into a card image): it polls
// interrupted() between safe steps.
class InterruptPoint {
public:
    InterruptPoint();
    ~InterruptPoint();
    InterruptPoint(const InterruptPoint&) = delete;
    InterruptPoint& operator=(const InterruptPoint&) = delete;
};

// ---- Temporary paths ----

// $TMPDIR when set and not empty, else /tmp.
std::string temp_dir();

// A file or an empty folder that is removed when this object goes, on Ctrl-C and on a fatal signal,
// unless keep() was called.
class TempPath {
public:
    TempPath() = default;
    TempPath(const std::string& path, bool is_folder);
    ~TempPath();
    TempPath(TempPath&& other) noexcept;
    TempPath& operator=(TempPath&& other) noexcept;
    TempPath(const TempPath&) = delete;
    TempPath& operator=(const TempPath&) = delete;

    const std::string& path() const { return path_; }
    void keep();  // the path has become a result (renamed into place): leave it

private:
    void release();
    std::string path_;
    int slot_ = -1;
    bool folder_ = false;
};

// A new folder of our own in temp_dir() ("marlock-WHAT.XXXXXX"). False with the reason.
bool make_temp_folder(const std::string& what, TempPath* folder, std::string* error);

// ---- Image locks ----

enum class LockMode { Shared, Exclusive };

// An advisory lock on a file (flock): shared for commands that only read an image, exclusive for those
// that write it. A command that finds the image locked says so and waits for the lock. A file replaced
// by another command while we waited is locked anew, so the lock is always on the file the path names.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // False with the reason (the file does not exist, cannot be opened, or Ctrl-C while waiting).
    bool acquire(const std::string& path, LockMode mode, std::string* error);
    bool held() const { return fd_ >= 0; }
    void release();

private:
    int fd_ = -1;
};

// ---- Files ----

// True when both paths name the same existing file (also through links).
bool same_file(const std::string& a, const std::string& b);
// True when `inner` is `outer` or lies inside the folder `outer` (both resolved; `inner` may not exist yet).
bool path_within(const std::string& inner, const std::string& outer);

// A file written under a temporary name beside its destination and renamed onto it at the end, so the
// destination is either the old file or the complete new one. Removed again on failure and on Ctrl-C.
class ReplacementFile {
public:
    // Creates the temporary file (mode as a new file gets it). False with the reason.
    bool create(const std::string& destination, std::string* error);
    int fd() const { return fd_; }
    const std::string& temp_path() const { return temp_.path(); }
    // Renames it onto the destination; `replace` false refuses (and keeps nothing) when the destination
    // appeared meanwhile.
    bool commit(bool replace, std::string* error);
    ~ReplacementFile();

private:
    std::string destination_;
    TempPath temp_;
    int fd_ = -1;
};

// Reads a whole file of at most `limit` bytes (a longer one is refused with its size). False with the reason.
bool read_whole_file(const std::string& path, uint64_t limit, std::vector<uint8_t>* data, std::string* error);
// Writes `data` as `path` through a ReplacementFile (the old file stays until the new one is complete).
bool write_whole_file(const std::string& path, const std::vector<uint8_t>& data, std::string* error);

// Puts the folder `fresh` in the place of `destination`: atomically when the destination exists (the
// old folder is removed afterwards) and without replacing anything that appeared meanwhile otherwise.
bool replace_folder(const std::string& fresh, const std::string& destination, bool destination_exists,
                    std::string* error);

// ---- Sizes ----

// A size in bytes: digits with an optional suffix K, M, G, T (powers of 1024; KiB.. and lower case
// accepted too); without a suffix the number counts `unit` bytes. False with the reason for anything
// that is not a whole size or does not fit 64 bits.
bool parse_size(const std::string& text, uint64_t unit, uint64_t* bytes, std::string* why);
// "1.5 MiB".
std::string human(uint64_t bytes);

// ---- Reproducible output ----

// SOURCE_DATE_EPOCH when set: std::nullopt when unset; false (with the reason) when it is malformed.
bool source_date_epoch(std::optional<time_t>* epoch, std::string* why);

}  // namespace marlock
