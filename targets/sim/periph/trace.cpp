/*
 * Records value changes of named signals in one list and renders them as VCD text on demand. A
 * Signal is an index into signals_, and each change refers to its signal by that index. Models may
 * give changes for past or future times, so the list is kept in the order of the calls and sorted
 * only when vcd() needs it. The current value of each signal is tracked apart from the list, which
 * lets repeated values be skipped.
 */
#include "trace.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

// VCD identifiers: printable characters from '!' on, as base-94 numbers.
std::string identifier(uint32_t n) {
    // The lowest digit comes first: 0 gives !, 93 gives ~ and 94 gives !" (digits 0 and 1). The
    // loop body runs at least once, so 0 also gets a character.
    std::string id;
    do {
        id.push_back(static_cast<char>('!' + n % 94));
        n /= 94;
    } while (n != 0);
    return id;
}

void append_value(std::string& out, unsigned width, uint64_t value, const std::string& id) {
    // One-bit values are written without a space before the identifier; vectors need the b prefix
    // and the space.
    if (width == 1) {
        out.push_back(value == 0 ? '0' : value == 1 ? '1' : value == Trace::kZ ? 'z' : 'x');
        out += id;
    } else {
        out.push_back('b');
        bool any = false;
        for (int bit = static_cast<int>(width) - 1; bit >= 0; --bit) {
            const bool one = (value >> bit) & 1;
            if (one) any = true;
            // Leading zeros are dropped, but the last digit is always written: 5 in 8 bits becomes
            // b101 and 0 becomes b0.
            if (any || bit == 0) out.push_back(one ? '1' : '0');
        }
        out.push_back(' ');
        out += id;
    }
    out.push_back('\n');
}

}  // namespace

Trace::Signal Trace::add(const std::string& scope, const std::string& name, unsigned width, uint64_t initial) {
    // A width of 0 is taken as 1. The handle is the position in signals_, so it is valid only
    // until clear().
    signals_.push_back({scope, name, width == 0 ? 1 : width, initial, initial});
    return static_cast<Signal>(signals_.size() - 1);
}

void Trace::set(Signal signal, uint64_t value) { set_at(signal, value, now()); }

void Trace::set_at(Signal signal, uint64_t value, Nanos time) {
    SignalInfo& s = signals_[signal];
    // Compared with the value given last, which may belong to a time still ahead, not with the
    // value at the given time.
    if (s.current == value) return;
    // Updated before the limit check, so value() stays right even when the change itself is
    // dropped.
    s.current = value;
    if (changes_.size() >= limit_) {
        ++dropped_;
        return;
    }
    if (!changes_.empty() && time < changes_.back().time) unordered_ = true;
    changes_.push_back({time, signal, value});
}

void Trace::retract_after(Signal signal, Nanos time) {
    SignalInfo& s = signals_[signal];
    // A change exactly at the given time is kept.
    std::erase_if(changes_, [&](const Change& c) { return c.signal == signal && c.time > time; });
    // The current value is rebuilt from what remains, starting at the initial one; otherwise
    // set_at() would compare with a retracted value and could skip a real change.
    s.current = s.initial;
    for (const Change& c : changes_)
        if (c.signal == signal) s.current = c.value;
}

std::string Trace::vcd() const {
    std::string out = "$version marlock virtual board $end\n$timescale 1ns $end\n";
    // Scopes in the order they first appear, each signal under its own.
    std::vector<std::string> scopes;
    for (const SignalInfo& s : signals_)
        if (std::find(scopes.begin(), scopes.end(), s.scope) == scopes.end()) scopes.push_back(s.scope);
    out += "$scope module board $end\n";
    for (const std::string& scope : scopes) {
        out += "$scope module " + scope + " $end\n";
        for (uint32_t i = 0; i < signals_.size(); ++i) {
            const SignalInfo& s = signals_[i];
            if (s.scope != scope) continue;
            // The identifier comes from the index over all signals, not from the place within the
            // scope, so the value lines below can derive the same one.
            out += "$var wire " + std::to_string(s.width) + " " + identifier(i) + " " + s.name + " $end\n";
        }
        out += "$upscope $end\n";
    }
    out += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    for (uint32_t i = 0; i < signals_.size(); ++i) append_value(out, signals_[i].width, signals_[i].initial, identifier(i));
    out += "$end\n";
    // Waveforms given in advance interleave with the rest: the file lists changes in time order.
    std::vector<Change> ordered = changes_;
    // The sort must be stable: changes of one signal at the same nanosecond keep their order, so
    // the last one given wins.
    if (unordered_) std::stable_sort(ordered.begin(), ordered.end(), [](const Change& a, const Change& b) { return a.time < b.time; });
    // Time 0 is already open from the initial dump, so changes at 0 follow it without another time
    // line.
    Nanos at = 0;
    for (const Change& c : ordered) {
        if (c.time != at) {
            at = c.time;
            out += "#" + std::to_string(at) + "\n";
        }
        append_value(out, signals_[c.signal].width, c.value, identifier(c.signal));
    }
    // The end of the run, so that viewers show the last values until then.
    const Nanos end = running() ? now() : last_run_time();
    // Changes given in advance may lie beyond the end of the run; no earlier time is then
    // appended, as VCD times must not go back.
    if (end > at) out += "#" + std::to_string(end) + "\n";
    return out;
}

bool Trace::write_vcd(const std::string& path, std::string* error) const {
    const std::string text = vcd();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        if (error != nullptr) *error = path + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose() comes first in the condition so that the file is closed even after a short write.
    // It also reports errors that appear only when buffered data is flushed.
    if (std::fclose(f) != 0 || !ok) {
        if (error != nullptr) *error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Handles given out before are invalid afterwards, and models have to add their signals again. The
// limit is kept.
void Trace::clear() {
    signals_.clear();
    changes_.clear();
    dropped_ = 0;
    unordered_ = false;
}

Trace& trace() {
    // Built on first use, so it is ready even for callers that run during static initialization.
    static Trace t;
    return t;
}

}  // namespace sim
