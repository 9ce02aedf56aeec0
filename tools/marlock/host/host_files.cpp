/*
 * Keeps host files whole when a command fails or is stopped by a signal. Temporary paths go into a
 * fixed table that the signal handler can walk; a TempPath owns one entry and removes its path
 * when it is destroyed. New files and folders are built under a temporary name and renamed into
 * place, after which the path is released instead of removed. Image locks and interrupt points
 * share the same signal state, so the handlers must be installed before any of this reacts to
 * Ctrl-C. Failures come back as false with a message.
 */
#include "host_files.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace marlock {

namespace {

// The registry the signal handler walks: plain arrays, changed only with the signals blocked.
constexpr int kMaxTemps = 64;
// A null entry marks a free slot. The strings are heap copies owned by this table, so the handler
// can read them whatever happens to the TempPath's own string.
char* g_temps[kMaxTemps];
bool g_temp_is_folder[kMaxTemps];
// Zero means no signal so far; otherwise it holds the number of the latest one. g_points counts
// the InterruptPoints that are alive. Both have the type that a handler and the interrupted code
// may share.
volatile sig_atomic_t g_signal = 0;
volatile sig_atomic_t g_points = 0;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};  // SIGPIPE: `marlock demo | head`

// Runs inside the signal handler, so it calls just unlink and rmdir, which are allowed there, and
// does not free the strings. It walks from the highest slot down because rmdir refuses a folder
// that still has something in it: a file registered after its folder goes first.
void remove_temps_now() {
    for (int i = kMaxTemps - 1; i >= 0; --i) {
        if (g_temps[i] == nullptr) continue;
        if (g_temp_is_folder[i]) rmdir(g_temps[i]);
        else unlink(g_temps[i]);
    }
}

// The first signal during an InterruptPoint is merely recorded. Otherwise the paths are removed,
// the default action is restored and the signal is raised again, so the parent process sees a
// death by that signal and not a normal exit. The signal is blocked while its own handler runs, so
// the raised one takes effect on return.
void on_signal(int sig) {
    const bool first = g_signal == 0;
    g_signal = sig;
    if (first && g_points > 0) return;  // the work in progress stops at its next safe point
    remove_temps_now();
    signal(sig, SIG_DFL);
    raise(sig);
}

// Holds back the handled signals for the length of a scope; one that arrives meanwhile is
// delivered when the mask is restored. Scopes may nest: the destructor puts back the mask it
// found, so an inner scope does not unblock signals that an outer one still holds.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kSignals) sigaddset(&set, s);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

// Takes the lowest free slot and returns its index, or -1 when the table is full. The signals stay
// blocked so that the handler never sees a path paired with the folder flag of an earlier entry.
int register_temp(const std::string& path, bool folder) {
    SignalsBlocked blocked;
    for (int i = 0; i < kMaxTemps; ++i) {
        if (g_temps[i] != nullptr) continue;
        g_temps[i] = strdup(path.c_str());
        g_temp_is_folder[i] = folder;
        return i;
    }
    return -1;  // more than the tool ever makes at once: removed by its owner only
}

// Accepts -1, the slot of a path that was never registered or was already released. Blocking
// matters here: between free and the null assignment the entry points to freed memory.
void unregister_temp(int slot) {
    if (slot < 0) return;
    SignalsBlocked blocked;
    std::free(g_temps[slot]);
    g_temps[slot] = nullptr;
}

// Call it before anything else that may change errno, such as a close or a rename during cleanup.
std::string errno_text() { return std::strerror(errno); }

}  // namespace

// ---- Interruption ----

void install_interrupt_handlers() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    // With SA_RESTART a read or write cut by a recorded signal carries on, so work under an
    // InterruptPoint does not fail halfway with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals) sigaction(s, &action, nullptr);
}

bool interrupted() { return g_signal != 0; }
// SIGTERM is 15, which gives 143. With no signal recorded it answers as for SIGINT, 130.
int interrupted_exit_status() { return 128 + (g_signal != 0 ? g_signal : SIGINT); }

// A count instead of a flag lets points nest: the handler ends the process directly again after
// the outermost one has gone.
InterruptPoint::InterruptPoint() { g_points = g_points + 1; }
InterruptPoint::~InterruptPoint() { g_points = g_points - 1; }

// ---- Temporary paths ----

std::string temp_dir() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

TempPath::TempPath(const std::string& path, bool is_folder) : path_(path), slot_(register_temp(path, is_folder)), folder_(is_folder) {}

TempPath::~TempPath() {
    // An empty path means that this object owns nothing: it was default-made, moved from, kept or
    // released.
    if (path_.empty()) return;
    if (folder_) rmdir(path_.c_str());
    else unlink(path_.c_str());
    // Unregistered after the removal, not before. A signal between the two steps makes the handler
    // try a path that is already gone, which does no harm; the other order could leave the path
    // behind.
    release();
}

TempPath::TempPath(TempPath&& other) noexcept : path_(std::move(other.path_)), slot_(other.slot_), folder_(other.folder_) {
    // A moved-from string has no promised content, so it is emptied explicitly. Together with slot
    // -1 this keeps the source from removing the path or freeing the entry that now belongs to
    // this object.
    other.path_.clear();
    other.slot_ = -1;
}

TempPath& TempPath::operator=(TempPath&& other) noexcept {
    if (this != &other) {
        this->~TempPath();
        path_ = std::move(other.path_);
        slot_ = other.slot_;
        folder_ = other.folder_;
        other.path_.clear();
        other.slot_ = -1;
    }
    return *this;
}

// Touches nothing on disk. path() is empty afterwards, so read the name first if it is still
// needed.
void TempPath::keep() { release(); }

void TempPath::release() {
    unregister_temp(slot_);
    slot_ = -1;
    path_.clear();
}

bool make_temp_folder(const std::string& what, TempPath* folder, std::string* error) {
    std::string pattern = temp_dir() + "/marlock-" + what + ".XXXXXX";
    SignalsBlocked blocked;  // registered before a signal could leave it behind
    // mkdtemp fills in the X's in place, so pattern holds the real folder name from here on.
    if (mkdtemp(pattern.data()) == nullptr) {
        *error = temp_dir() + ": cannot make a temporary folder: " + errno_text();
        return false;
    }
    *folder = TempPath(pattern, true);
    return true;
}

// ---- Image locks ----

FileLock::~FileLock() { release(); }

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void FileLock::release() {
    // Closing the descriptor also drops the flock, because acquire() opens the file anew for each
    // lock and does not share the descriptor.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

bool FileLock::acquire(const std::string& path, LockMode mode, std::string* error) {
    // An object holds one lock at a time: the old one is given up first, even if the new one then
    // fails.
    release();
    const int operation = mode == LockMode::Shared ? LOCK_SH : LOCK_EX;
    bool told = false;
    for (;;) {
        // Opened again in each round, since the path may name a different file than in the round
        // before.
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            *error = path + ": " + errno_text();
            return false;
        }
        // Tried without blocking first, so the waiting message appears just when there is
        // something to wait for; `told` keeps it to one message over several rounds.
        if (flock(fd, operation | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) {
                *error = path + ": cannot lock: " + errno_text();
                close(fd);
                return false;
            }
            if (!told) {
                std::fprintf(stderr, "marlock: %s: in use by another marlock command; waiting for it to finish\n",
                             path.c_str());
                told = true;
            }
            while (flock(fd, operation) != 0) {
                if (errno != EINTR || interrupted()) {
                    *error = path + ": " + (interrupted() ? std::string("interrupted while waiting for the image") : errno_text());
                    close(fd);
                    return false;
                }
            }
        }
        // The file may have been replaced (renamed over) while we waited: lock the one the path names now.
        struct stat locked {}, named {};
        // Say we waited on inode 10 while the other command renamed inode 11 onto the path. The
        // lock we got is on a file that no name leads to, so it is closed and the loop starts over
        // with inode 11. If the path is gone, the next open reports it.
        if (fstat(fd, &locked) == 0 && stat(path.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
            locked.st_ino == named.st_ino) {
            fd_ = fd;
            return true;
        }
        close(fd);
    }
}

// ---- Files ----

bool same_file(const std::string& a, const std::string& b) {
    // Device and inode together identify a file; inode numbers repeat across file systems. A path
    // that cannot be examined makes the answer false.
    struct stat sa {}, sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool path_within(const std::string& inner, const std::string& outer) {
    std::error_code ec;
    const fs::path in = fs::weakly_canonical(fs::absolute(inner, ec), ec);
    const fs::path out = fs::weakly_canonical(fs::absolute(outer, ec), ec);
    auto i = in.begin();
    // Compares whole path components, not characters: /data/card2 does not lie in /data/card,
    // although the string starts the same. Equal paths count as within.
    for (auto o = out.begin(); o != out.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == out.end()) break;  // a trailing separator
        if (i == in.end() || *i != *o) return false;
    }
    return true;
}

bool ReplacementFile::create(const std::string& destination, std::string* error) {
    destination_ = destination;
    const fs::path dest(destination);
    // The temporary file goes into the destination's own folder because rename cannot cross file
    // systems. For out/a.img it is out/.a.img.marlock- plus six random characters.
    const fs::path folder = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
    std::string pattern = (folder / ("." + dest.filename().string() + ".marlock-XXXXXX")).string();
    // Covers the gap between creating the file and registering it in temp_.
    SignalsBlocked blocked;
    fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) {
        *error = destination + ": cannot write beside it: " + errno_text();
        return false;
    }
    temp_ = TempPath(pattern, false);
    // The mode a new file gets (mkostemp makes 0600).
    const mode_t mask = umask(0);
    // The umask can be read only by setting it, so it is put back at once. With the usual 022 the
    // file gets 0644.
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
    return true;
}

bool ReplacementFile::commit(bool replace, std::string* error) {
    // Closed before the rename because close can still report a write error, and then the old
    // destination must stay. On failure temp_ keeps the path and its destructor removes the file.
    if (close(fd_) != 0) {
        fd_ = -1;
        *error = destination_ + ": " + errno_text();
        return false;
    }
    fd_ = -1;
    int rc;
    if (replace) {
        rc = rename(temp_.path().c_str(), destination_.c_str());
    } else {
        rc = renameat2(AT_FDCWD, temp_.path().c_str(), AT_FDCWD, destination_.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {  // file systems without it: link fails on existing names
            rc = link(temp_.path().c_str(), destination_.c_str());
            if (rc == 0) unlink(temp_.path().c_str());
        }
    }
    if (rc != 0) {
        *error = destination_ + ": " + (errno == EEXIST ? std::string("appeared meanwhile; left as it is") : errno_text());
        return false;
    }
    // The temporary name is gone now; without this the destructor would unlink whatever has that
    // name later.
    temp_.keep();
    return true;
}

bool read_whole_file(const std::string& path, uint64_t limit, std::vector<uint8_t>* data, std::string* error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        *error = path + ": " + errno_text();
        if (fd >= 0) close(fd);
        return false;
    }
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) {
        *error = path + ": " + (S_ISREG(st.st_mode) ? human(static_cast<uint64_t>(st.st_size)) + ", more than " + human(limit)
                                                    : std::string("not a regular file"));
        close(fd);
        return false;
    }
    data->assign(static_cast<size_t>(st.st_size), 0);
    size_t done = 0;
    while (done < data->size()) {
        const ssize_t n = read(fd, data->data() + done, data->size() - done);
        // read may return less than asked, hence the loop. Zero before the buffer is full means
        // that the file shrank after fstat; bytes added after it are not read.
        if (n <= 0) {
            *error = path + ": " + (n == 0 ? std::string("shorter than it was") : errno_text());
            close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    return true;
}

bool write_whole_file(const std::string& path, const std::vector<uint8_t>& data, std::string* error) {
    ReplacementFile file;
    if (!file.create(path, error)) return false;
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(file.fd(), data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = path + ": " + errno_text();
            // Leaving here destroys `file` without a commit, which removes the partial copy and
            // leaves the old file alone.
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return file.commit(true, error);
}

// temp_ is destroyed after this body, so the descriptor is closed first and then an uncommitted
// file is unlinked.
ReplacementFile::~ReplacementFile() {
    if (fd_ >= 0) close(fd_);
}

bool replace_folder(const std::string& fresh, const std::string& destination, bool destination_exists,
                    std::string* error) {
    if (!destination_exists) {
        if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return true;
        // These two errors mean that the kernel or file system lacks the flag, which calls for the
        // fallback; others are real failures.
        if (errno != EINVAL && errno != ENOSYS) {
            *error = destination + ": " + (errno == EEXIST || errno == ENOTEMPTY ? std::string("appeared meanwhile; left as it is") : errno_text());
            return false;
        }
        if (rename(fresh.c_str(), destination.c_str()) == 0) return true;  // an existing non-empty folder is refused
        *error = destination + ": " + errno_text();
        return false;
    }
    std::error_code ec;
    // Swaps the two names in one step, so there is no moment without a destination. A failed
    // removal of the old folder is ignored, since the new one is already in place.
    if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) == 0) {
        fs::remove_all(fresh, ec);  // now the old folder
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        *error = destination + ": " + errno_text();
        return false;
    }
    // Without an atomic exchange: move the old folder aside first, so that one of the two is always there.
    const std::string aside = fresh + ".old";
    if (rename(destination.c_str(), aside.c_str()) != 0 || rename(fresh.c_str(), destination.c_str()) != 0) {
        *error = destination + ": " + errno_text();
        // Puts the old folder back when the second move failed. The message is built before this,
        // as this rename may change errno.
        rename(aside.c_str(), destination.c_str());
        return false;
    }
    fs::remove_all(aside, ec);
    return true;
}

// ---- Sizes ----

bool parse_size(const std::string& text, uint64_t unit, uint64_t* bytes, std::string* why) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0) {
        *why = "'" + text + "' is not a size (a whole number, optionally with K, M, G or T)";
        return false;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < digits; ++i) {
        // Overflow is caught digit by digit, so a number beyond 18446744073709551615 is refused
        // instead of wrapping.
        if (__builtin_mul_overflow(value, 10u, &value) || __builtin_add_overflow(value, static_cast<uint64_t>(text[i] - '0'), &value)) {
            *why = "'" + text + "' is too large";
            return false;
        }
    }
    std::string suffix = text.substr(digits);
    // A suffix replaces the unit and is not multiplied with it: with unit 512, "8" is 4096 bytes
    // but "8K" is 8192. "1.5G" fails because ".5G" is not a known suffix.
    uint64_t multiplier = unit;
    static const struct {
        const char* names[4];
        uint64_t factor;
    } kSuffixes[] = {{{"K", "k", "KiB", "kiB"}, 1ull << 10},
                     {{"M", "m", "MiB", "miB"}, 1ull << 20},
                     {{"G", "g", "GiB", "giB"}, 1ull << 30},
                     {{"T", "t", "TiB", "tiB"}, 1ull << 40}};
    if (!suffix.empty()) {
        multiplier = 0;
        for (const auto& s : kSuffixes)
            for (const char* name : s.names)
                if (suffix == name) multiplier = s.factor;
        if (multiplier == 0) {
            *why = "'" + text + "': unknown unit '" + suffix + "' (K, M, G or T)";
            return false;
        }
    }
    // The product can overflow even if the number fits: 16777216T is exactly 2^64.
    if (__builtin_mul_overflow(value, multiplier, bytes)) {
        *why = "'" + text + "' is too large";
        return false;
    }
    return true;
}

std::string human(uint64_t bytes) {
    // The unit is chosen before rounding, so 1536 gives "1.5 KiB" and 1048575 gives "1024.0 KiB".
    char buf[32];
    if (bytes >= (1ull << 40)) std::snprintf(buf, sizeof buf, "%.1f TiB", bytes / 1099511627776.0);
    else if (bytes >= (1ull << 30)) std::snprintf(buf, sizeof buf, "%.1f GiB", bytes / 1073741824.0);
    else if (bytes >= (1ull << 20)) std::snprintf(buf, sizeof buf, "%.1f MiB", bytes / 1048576.0);
    else if (bytes >= (1ull << 10)) std::snprintf(buf, sizeof buf, "%.1f KiB", bytes / 1024.0);
    else std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
    return buf;
}

// ---- Reproducible output ----

bool source_date_epoch(std::optional<time_t>* epoch, std::string* why) {
    epoch->reset();
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    if (text == nullptr || text[0] == '\0') return true;
    uint64_t value = 0;
    // parse_size brings the overflow check but would also take "1K", so anything except digits is
    // refused separately. The upper limit keeps the value from turning negative as a signed time.
    if (!parse_size(text, 1, &value, why) || std::string(text).find_first_not_of("0123456789") != std::string::npos ||
        value > static_cast<uint64_t>(INT64_MAX)) {
        *why = std::string("SOURCE_DATE_EPOCH='") + text + "' is not a number of seconds since 1970";
        return false;
    }
    *epoch = static_cast<time_t>(value);
    return true;
}

}  // namespace marlock
