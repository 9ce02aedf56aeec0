// Resources manifest reader: one entry per text line, read through a buffered stream forwards and, with
// the stream's backward character search, backwards.
#include "toolbox/update_lib/resources/manifest.h"

#include <string.h>

#include "kelo/core/check.h"
#include "kelo/core/memmgr.h"
#include "toolbox/stream/buffered_file_stream.h"
#include "toolbox/stream/stream.h"

namespace {

constexpr size_t kHashDigits = 32;

// Where the reader stands: before the first line, on the entry it returned last, or past the last line.
enum class Place : uint8_t { Start, Entry, End };

enum class LineResult : uint8_t { Entry, Skip, Stop };

}  // namespace

struct ResourceManifestReader {
    Storage* storage;
    Stream* stream;
    KeloString* linebuf;
    ResourceManifestEntry entry;
    Place place;
    size_t entry_start;  // the current entry's line: first byte
    size_t entry_end;    //   and the byte after its "\n"
};

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Unsigned decimal: leading blanks, one optional "+", a "0x"/"0b" or a single "0" skipped, digits up to
// the first other character; no digit (but a lone "0") or a value over 32 bits fails.
bool parse_uint32(const char* text, uint32_t* value) {
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    if (*p == '+') ++p;
    if (*p == '+' || *p == '-') return false;
    bool lone_zero = false;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X' || p[1] == 'b' || p[1] == 'B')) {
        p += 2;
    } else if (p[0] == '0') {
        lone_zero = true;
        ++p;
    }
    uint64_t result = 0;
    bool digits = false;
    while (*p >= '0' && *p <= '9') {
        result = result * 10 + static_cast<uint64_t>(*p - '0');
        if (result > 0xFFFFFFFFull) return false;
        digits = true;
        ++p;
    }
    if (!digits && !lone_zero) return false;
    *value = static_cast<uint32_t>(result);
    return true;
}

void reset_entry(ResourceManifestEntry* entry) {
    entry->type = ResourceManifestEntryTypeUnknown;
    kelo_string_left(entry->name, 0);
    entry->size = 0;
    memset(entry->hash, 0, sizeof(entry->hash));
}

// Turns one line (as read, "\n" included) into the reader's entry.
LineResult parse_line(ResourceManifestReader* reader) {
    ResourceManifestEntry* entry = &reader->entry;
    reset_entry(entry);
    KeloString* line = reader->linebuf;
    kelo_string_trim(line, " \t\r\n");
    if (kelo_string_empty(line)) return LineResult::Skip;
    switch (kelo_string_get_char(line, 0)) {
        case 'V': entry->type = ResourceManifestEntryTypeVersion; break;
        case 'T': entry->type = ResourceManifestEntryTypeTimestamp; break;
        case 'D': entry->type = ResourceManifestEntryTypeDirectory; break;
        case 'F': entry->type = ResourceManifestEntryTypeFile; break;
        default: return LineResult::Skip;
    }
    kelo_string_right(line, 2);  // the kind and its separator
    if (entry->type != ResourceManifestEntryTypeFile) {
        kelo_string_set(entry->name, line);
        return LineResult::Entry;
    }
    if (kelo_string_search_char(line, ':', 0) != kHashDigits) {
        reset_entry(entry);
        return LineResult::Skip;
    }
    for (size_t i = 0; i < sizeof(entry->hash); ++i) {
        const int high = hex_value(kelo_string_get_char(line, 2 * i));
        const int low = hex_value(kelo_string_get_char(line, 2 * i + 1));
        if (high < 0 || low < 0) break;
        entry->hash[i] = static_cast<uint8_t>(high << 4 | low);
    }
    kelo_string_right(line, kHashDigits + 1);
    if (!parse_uint32(kelo_string_get_cstr(line), &entry->size)) return LineResult::Stop;
    // A line without the path's separator names no file: skipped like any malformed line (the
    // separator's position must not be used when there is none).
    const size_t separator = kelo_string_search_char(line, ':', 0);
    if (separator == KELO_STRING_FAILURE) {
        reset_entry(entry);
        return LineResult::Skip;
    }
    kelo_string_right(line, separator + 1);
    kelo_string_set(entry->name, line);
    return LineResult::Entry;
}

// The line that ends just before `limit` starts after the last "\n" before `limit` - 1.
size_t line_start_before(Stream* stream, size_t limit) {
    kelo_check(stream_seek(stream, static_cast<int32_t>(limit - 1), StreamOffsetFromStart));
    if (!stream_seek_to_char(stream, '\n', StreamDirectionBackward)) return 0;
    return stream_tell(stream) + 1;
}

}  // namespace

ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage) {
    kelo_check(storage != nullptr);
    ResourceManifestReader* reader =
        static_cast<ResourceManifestReader*>(kelo_malloc(sizeof(ResourceManifestReader)));
    reader->storage = storage;
    reader->stream = buffered_file_stream_alloc(storage);
    reader->linebuf = kelo_string_alloc();
    reader->entry.name = kelo_string_alloc();
    reader->place = Place::Start;
    return reader;
}

void resource_manifest_reader_free(ResourceManifestReader* reader) {
    kelo_check(reader != nullptr);
    stream_free(reader->stream);
    kelo_string_free(reader->linebuf);
    kelo_string_free(reader->entry.name);
    kelo_free(reader);
}

bool resource_manifest_reader_open(ResourceManifestReader* reader, const char* filename) {
    kelo_check(reader != nullptr);
    reader->place = Place::Start;
    return buffered_file_stream_open(reader->stream, filename, FSAM_READ, FSOM_OPEN_EXISTING);
}

bool resource_manifest_rewind(ResourceManifestReader* reader) {
    kelo_check(reader != nullptr);
    reader->place = Place::Start;
    return stream_rewind(reader->stream);
}

ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* reader) {
    kelo_check(reader != nullptr);
    reset_entry(&reader->entry);
    if (reader->place == Place::Entry) {
        // previous() may have moved the stream: continue after the current entry's line.
        if (!stream_seek(reader->stream, static_cast<int32_t>(reader->entry_end), StreamOffsetFromStart)) return nullptr;
    } else if (reader->place == Place::End) {
        return nullptr;
    }
    for (;;) {
        const size_t start = stream_tell(reader->stream);
        if (!stream_read_line(reader->stream, reader->linebuf)) break;
        const LineResult result = parse_line(reader);
        if (result == LineResult::Skip) continue;
        if (result == LineResult::Stop) break;
        reader->place = Place::Entry;
        reader->entry_start = start;
        reader->entry_end = stream_tell(reader->stream);
        return &reader->entry;
    }
    // The end of the file, or a size that does not parse, which ends the walk the same way.
    reset_entry(&reader->entry);
    reader->place = Place::End;
    return nullptr;
}

ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* reader) {
    kelo_check(reader != nullptr);
    if (reader->place == Place::Start) return nullptr;
    const size_t saved_position = stream_tell(reader->stream);
    size_t limit = reader->place == Place::Entry ? reader->entry_start : stream_size(reader->stream);
    while (limit > 0) {
        const size_t start = line_start_before(reader->stream, limit);
        kelo_check(stream_seek(reader->stream, static_cast<int32_t>(start), StreamOffsetFromStart));
        // A last line of nothing but "\r" reads as no line at all: skipped, as forwards.
        const LineResult result =
            stream_read_line(reader->stream, reader->linebuf) ? parse_line(reader) : LineResult::Skip;
        if (result == LineResult::Stop) break;
        if (result == LineResult::Entry) {
            reader->place = Place::Entry;
            reader->entry_start = start;
            reader->entry_end = stream_tell(reader->stream);
            return &reader->entry;
        }
        limit = start;
    }
    // Nothing earlier: the reader stays where it was (its entry record is reused, its place is not).
    stream_seek(reader->stream, static_cast<int32_t>(saved_position), StreamOffsetFromStart);
    reset_entry(&reader->entry);
    return nullptr;
}
