/*
 * Prepares text for a terminal so that control bytes in it are shown instead of acted on. The
 * helpers escape what is not printable and recognise colour sequences; clean_line joins them for
 * one log line. LogView gathers console chunks into lines and prints them through clean_line,
 * while plain_log does the same for a complete text without colour. Progress redraws a single
 * status line on stderr and stays silent when stderr is not a terminal.
 */
#include "terminal.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "host_files.h"

namespace marlock {

namespace {

// Length of the well-formed UTF-8 sequence of a printable character at `s` (0: not one).
size_t utf8_length(std::string_view s) {
    // `s` must not be empty, as the first byte is read before the size is checked.
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    // The lead byte decides the length: E2 82 AC starts with E2, so three bytes are expected. C0,
    // C1, F5 and above, and stray continuation bytes give 0.
    size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || s.size() < n) return 0;
    for (size_t i = 1; i < n; ++i)
        if ((b(i) & 0xC0) != 0x80) return 0;
    if (c == 0xC2 && b(1) < 0xA0) return 0;  // C1 controls (U+0080..U+009F): a terminal acts on them
    if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogates
    if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(1) > 0x8F) return 0;  // above U+10FFFF
    return n;
}

void append_printable(std::string_view text, std::string* out) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            // Doubled so that a backslash in the input cannot be mistaken for the start of an
            // escape written here.
            if (c == '\\') *out += '\\';
            *out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (const size_t n = c >= 0x80 ? utf8_length(text.substr(i)) : 0; n > 0) {
            out->append(text.substr(i, n));
            i += n;
            continue;
        }
        // The longest escape, such as \x1b, takes four characters and the terminator. A bad byte
        // is escaped alone and reading resumes at the next one: C3 41 becomes \xc3 followed by A.
        char buf[8];
        if (c == '\n') std::strcpy(buf, "\\n");
        else if (c == '\t') std::strcpy(buf, "\\t");
        else if (c == '\r') std::strcpy(buf, "\\r");
        else std::snprintf(buf, sizeof buf, "\\x%02x", c);
        *out += buf;
        ++i;
    }
}

// Length of a colour sequence (ESC [ digits and semicolons m) at `s`, 0 if there is none.
size_t sgr_length(std::string_view s) {
    // ESC [ 1 ; 3 1 m gives 7. Other sequences, such as ESC [ 2 J, and unfinished ones give 0, so
    // their ESC is later escaped as \x1b.
    if (s.size() < 3 || s[0] != '\033' || s[1] != '[') return 0;
    for (size_t i = 2; i < s.size(); ++i) {
        if (s[i] == 'm') return i + 1;
        if ((s[i] < '0' || s[i] > '9') && s[i] != ';') return 0;
    }
    return 0;
}

// One log line without its line break: colour sequences kept (or dropped), tabs kept (the build block
// lines up with them), carriage returns dropped, the rest made printable.
std::string clean_line(std::string_view text, bool keep_colour) {
    std::string out;
    // `start` marks the beginning of text not yet copied. That run is copied when a colour
    // sequence, tab or carriage return ends it; these begin with ASCII bytes, so a UTF-8 character
    // is never split between two runs.
    size_t start = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t sgr = sgr_length(text.substr(i));
        if (sgr == 0 && text[i] != '\r' && text[i] != '\t') {
            ++i;
            continue;
        }
        append_printable(text.substr(start, i - start), &out);
        if (sgr > 0 && keep_colour) out.append(text.substr(i, sgr));
        if (text[i] == '\t') out += '\t';
        i += sgr > 0 ? sgr : 1;
        start = i;
    }
    append_printable(text.substr(start), &out);
    return out;
}

// The card bring-up asks for an MMC device first; an SD card never answers, so these lines come on
// every boot with a working card.
bool is_mmc_probe(const std::string& plain) {
    static const char* const kProbe[] = {"[E][KeloHalSDMMC] sdmmc_mmc_power_on failed with error 0x",
                                         "[E][KeloHalSDMMC] sdmmc_init_mmc failed",
                                         "[E][KeloHalSDMMC] MMC init failed, trying SD card"};
    // Whatever precedes the first space is skipped and the message must start right after it. Only
    // the beginning is compared, so the error number that follows may vary.
    const size_t space = plain.find(' ');
    if (space == std::string::npos) return false;
    for (const char* probe : kProbe)
        if (plain.compare(space + 1, std::strlen(probe), probe) == 0) return true;
    return false;
}

}  // namespace

bool colour_wanted() {
    const char* no_colour = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    return isatty(STDOUT_FILENO) && (no_colour == nullptr || no_colour[0] == '\0') &&
           !(term != nullptr && std::strcmp(term, "dumb") == 0);
}

std::string printable(std::string_view text) {
    std::string out;
    append_printable(text, &out);
    return out;
}

// ---- Progress ----

Progress::Progress(std::string what) : what_(std::move(what)), on_(isatty(STDERR_FILENO) != 0) {}

Progress::~Progress() { clear(); }

void Progress::clear() {
    // Returns to the first column and erases the line. Nothing is sent if no status is on screen.
    if (shown_) std::fprintf(stderr, "\r\033[K");
    shown_ = false;
}

void Progress::show(const std::string& state, bool force) {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    // At most one redraw in 200 ms; states in between are dropped, not queued. The first one after
    // a clear is shown at once, and `force` skips the limit.
    if (!force && shown_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    std::fprintf(stderr, "\r%s: %s\033[K", what_.c_str(), state.c_str());
    std::fflush(stderr);
    shown_ = true;
}

void Progress::bytes(const std::string& label, uint64_t done, uint64_t total) {
    if (!on_) return;
    char buf[160];
    if (total > 0)
        std::snprintf(buf, sizeof buf, "%s / %s (%u%%)", human(done).c_str(), human(total).c_str(),
                      static_cast<unsigned>(done * 100 / total));
    else
        std::snprintf(buf, sizeof buf, "%s", human(done).c_str());
    // Forced at the end so that the limit cannot swallow the final 100%. A total of 0 means
    // unknown: just the count is shown and nothing is forced.
    show(label.empty() ? buf : label + " " + buf, total > 0 && done == total);
}

// ---- Log ----

void LogView::write(std::string_view chunk) {
    // A chunk may stop in mid-line, so the unfinished tail waits here: "ab\ncd" prints ab, and a
    // following "e\n" prints cde. The erase comes after the loop because the lines are views into
    // this buffer.
    pending_.append(chunk);
    size_t start = 0;
    for (size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1)
        line(std::string_view(pending_).substr(start, nl - start));
    pending_.erase(0, start);
    std::fflush(out_);
}

// Needed at the end of the input: a last line without a line break stays pending until this prints
// it, with a break added.
void LogView::flush() {
    if (pending_.empty()) return;
    line(pending_);
    pending_.clear();
    std::fflush(out_);
}

void LogView::line(std::string_view text) {
    // The plain form is made even when colour is on, since colour codes would keep a probe line
    // from matching. Such lines are dimmed, not hidden, and lose their own colours.
    const std::string plain = clean_line(text, false);
    if (colour_ && is_mmc_probe(plain)) std::fprintf(out_, "\033[2m%s\033[0m\n", plain.c_str());
    else std::fprintf(out_, "%s\n", colour_ ? clean_line(text, true).c_str() : plain.c_str());
}

std::string plain_log(std::string_view console) {
    std::string out;
    size_t start = 0;
    for (size_t nl; (nl = console.find('\n', start)) != std::string::npos; start = nl + 1)
        out += clean_line(console.substr(start, nl - start), false) + "\n";
    // A last piece without a line break is kept and gets none added.
    if (start < console.size()) out += clean_line(console.substr(start), false);
    return out;
}

}  // namespace marlock
