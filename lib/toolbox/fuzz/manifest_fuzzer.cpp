// The resources manifest reader over an in-memory storage, against a straightforward reference parse of
// the same text: the forward walk, then the backward walk from the end, must give the reference's entries.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "toolbox/update_lib/resources/manifest.h"

namespace {

// Feeds arbitrary text to the manifest reader as a stored file and aborts at the first difference
// from a separate, simpler parse. The reference parse turns the text into a list of Entry values.
// The entry point then drives one reader forward, backward, one step forward and again from the
// start, comparing type, name, size and hash. Each step begins where the previous one left the
// reader, so their order matters. A file line with an unparsable size stays in the list as a
// marker, because the reader must return null there in both directions.
struct Entry {
    int type = 0;
    std::string name;
    uint32_t size = 0;
    uint8_t hash[16] = {};
    bool stop = false;  // a file line whose size does not parse
};

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Text after the digits is ignored, so "12:name" gives 12, and `out` is written only on success.
bool parse_size(const std::string& s, uint32_t* out) {
    size_t i = 0;
    while (i < s.size() && strchr(" \t\n\v\f\r", s[i]) != nullptr && s[i] != 0) ++i;
    if (i < s.size() && s[i] == '+') ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) return false;
    bool zero = false;
    // The prefix is skipped but the digits after it are still read as decimal: "0x12" gives 12.
    // "0x" alone fails, because `zero` stays false, while a plain "0" passes.
    if (i + 1 < s.size() && s[i] == '0' && strchr("xXbB", s[i + 1]) != nullptr) {
        i += 2;
    } else if (i < s.size() && s[i] == '0') {
        zero = true;
        ++i;
    }
    uint64_t v = 0;
    bool digits = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + static_cast<uint64_t>(s[i] - '0');
        // Testing after each digit keeps `v` within 32 bits before the next multiplication, so the
        // 64-bit sum cannot wrap. 4294967295 passes and 4294967296 fails.
        if (v > 0xFFFFFFFFull) return false;
        digits = true;
    }
    if (!digits && !zero) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// Entries of the text in file order; skipped lines leave nothing.
std::vector<Entry> reference(const std::string& text) {
    std::vector<Entry> entries;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        std::string clean;
        for (char c : line) {
            // Carriage returns vanish inside the line too, not just at its end.
            if (c != '\r') clean += c;
        }
        const size_t first = clean.find_first_not_of(" \t\r\n");
        if (first == std::string::npos) continue;
        clean = clean.substr(first, clean.find_last_not_of(" \t\r\n") - first + 1);
        Entry e;
        switch (clean[0]) {
            case 'V': e.type = 1; break;
            case 'T': e.type = 2; break;
            case 'D': e.type = 3; break;
            case 'F': e.type = 4; break;
            default: continue;
        }
        // Drops the type letter and whatever single character follows it, so "D" and "D:" both
        // give an empty name.
        std::string rest = clean.size() > 2 ? clean.substr(2) : std::string();
        if (e.type != 4) {
            e.name = rest;
            entries.push_back(e);
            continue;
        }
        // The first colon must follow exactly 32 characters. This also guarantees that the hash
        // indexes 0 to 31 and the cut at 33 below are in range.
        if (rest.find(':') != 32) continue;
        for (int i = 0; i < 16; ++i) {
            const int h = hex(rest[2 * i]), l = hex(rest[2 * i + 1]);
            // A bad digit ends the hash but keeps the line: "ab1g" at the front gives 0xab
            // followed by fifteen zero bytes.
            if (h < 0 || l < 0) break;
            e.hash[i] = static_cast<uint8_t>(h << 4 | l);
        }
        rest = rest.substr(33);
        if (!parse_size(rest, &e.size)) {
            e.stop = true;
            entries.push_back(e);
            continue;
        }
        // Only the first colon separates, so "12:a:b" names "a:b"; without a colon the entry
        // remains, with an empty name.
        const size_t colon = rest.find(':');
        e.name = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
        entries.push_back(e);
    }
    return entries;
}

void expect_same(const ResourceManifestEntry* got, const Entry& want) {
    if (got == nullptr || got->type != want.type || want.name != kelo_string_get_cstr(got->name) ||
        got->size != want.size || memcmp(got->hash, want.hash, 16) != 0)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (64u << 10) || memchr(data, 0, size) != nullptr) return 0;  // text without NUL bytes
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<Entry> entries = reference(text);
    fake_platform::Volume& volume = fake_platform::reset();
    volume.files["/ext/Manifest"].assign(data, data + size);

    ResourceManifestReader* reader = resource_manifest_reader_alloc(fake_platform::storage());
    if (!resource_manifest_reader_open(reader, "/ext/Manifest")) abort();
    if (resource_manifest_reader_previous(reader) != nullptr) abort();
    size_t i = 0;
    for (; i < entries.size() && !entries[i].stop; ++i) expect_same(resource_manifest_reader_next(reader), entries[i]);
    // Null is due both at the end of the text and at a stopping line.
    if (resource_manifest_reader_next(reader) != nullptr) abort();
    // Backwards from the end down to the last line that stops the walk.
    size_t j = entries.size();
    // With entries A, B, stop, C, D the forward walk checks A and B, this loop checks D and C, and
    // `j` ends at 3. The step after it then expects D, the entry following C.
    for (; j > 0 && !entries[j - 1].stop; --j) expect_same(resource_manifest_reader_previous(reader), entries[j - 1]);
    if (resource_manifest_reader_previous(reader) != nullptr) abort();
    // From the first entry reached backwards, forward again gives the one after it.
    if (j < entries.size() && j + 1 < entries.size()) expect_same(resource_manifest_reader_next(reader), entries[j + 1]);
    if (!resource_manifest_rewind(reader)) abort();
    if (!entries.empty() && !entries[0].stop) expect_same(resource_manifest_reader_next(reader), entries[0]);
    resource_manifest_reader_free(reader);
    if (fake_platform::open_count() != 0) abort();
    return 0;
}
