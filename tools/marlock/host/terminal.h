// What the marlock tool shows people: progress lines on a terminal, text from cards made safe to print,
// and the virtual board's log with colour only where a terminal shows it.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace marlock {

// Colour on standard output: a terminal, NO_COLOR unset and TERM not "dumb".
bool colour_wanted();

// Bytes from outside (names and texts on a card, a pointer file) made safe for a terminal: printable
// ASCII and well-formed UTF-8 stay; control bytes, DEL, C1 controls and malformed bytes become \n, \t,
// \r or \xNN, and a backslash becomes \\.
std::string printable(std::string_view text);

// One progress line on standard error, redrawn at most every 200 ms, only when standard error is a
// terminal; the line is cleared when the object goes.
class Progress {
public:
    explicit Progress(std::string what);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // "what: state"; `force` draws at once.
    void show(const std::string& state, bool force = false);
    // "what: label 1.2 MiB / 3.4 MiB (35%)".
    void bytes(const std::string& label, uint64_t done, uint64_t total);
    bool on() const { return on_; }
    // Takes the line away (before the command prints its result).
    void clear();

private:
    std::string what_;
    bool on_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
};

// The virtual board's log as people read it: whole lines, carriage returns dropped, the log's colour
// sequences kept on a terminal and dropped elsewhere, anything else a terminal would act on escaped.
// The MMC probe that fails before every SD card comes up is drawn dim instead of red: it is expected.
// The firmware's lines themselves are unchanged.
class LogView {
public:
    LogView(FILE* out, bool colour) : out_(out), colour_(colour) {}
    ~LogView() { flush(); }
    void write(std::string_view chunk);
    void flush();  // a last line without its line break

private:
    void line(std::string_view text);
    FILE* out_;
    bool colour_;
    std::string pending_;
};

// The log as plain text (no colours, no carriage returns, everything else escaped).
std::string plain_log(std::string_view console);

}  // namespace marlock
