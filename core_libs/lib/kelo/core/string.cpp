// KeloString: in-place form for up to 6 bytes, heap form beyond.
#include "kelo/core/string.h"

#include <string.h>

#include "check.h"
#include "memmgr.h"
#include "printf/tiny_printf.h"

namespace {

constexpr size_t kInPlaceCapacity = 7;  // 6 bytes of text and the terminating zero
constexpr size_t kLengthByte = 7;
constexpr size_t kMaxCapacity = 0xFFFFFFFFu;

bool on_heap(const KeloString* string) { return string->ptr != nullptr; }

// The length byte overlaps `heap.alloc` in the union, so `ptr` has to be consulted before either
// is read.
size_t size_of(const KeloString* string) {
    return on_heap(string) ? string->u.heap.size : static_cast<uint8_t>(string->u.buffer[kLengthByte]);
}

size_t capacity_of(const KeloString* string) { return on_heap(string) ? string->u.heap.alloc : kInPlaceCapacity; }

char* data_of(KeloString* string) { return on_heap(string) ? string->ptr : string->u.buffer; }
const char* data_of(const KeloString* string) { return on_heap(string) ? string->ptr : string->u.buffer; }

// Sets the length (below the capacity) and puts the terminator after it.
void set_size(KeloString* string, size_t size) {
    if (on_heap(string)) string->u.heap.size = static_cast<uint32_t>(size);
    else string->u.buffer[kLengthByte] = static_cast<char>(size);
    // In place with 6 bytes this zero lands in buffer[6], just before the length byte.
    data_of(string)[size] = 0;
}

// Returns the length after checking the invariants.
size_t checked_size(const KeloString* string) {
    kelo_check_text(string != nullptr);
    const size_t size = size_of(string);
    // The length is proven to be within the capacity first, so the terminator read below stays
    // inside the storage.
    kelo_check_text(size < capacity_of(string));
    kelo_check_text(data_of(string)[size] == 0);
    return size;
}

// size + extra + 1 (the terminator), crashing where the capacity could not be expressed.
size_t needed(size_t size, size_t extra) {
    // Since a checked size is below the capacity, the subtraction cannot wrap; what passes gives a
    // result of at most kMaxCapacity.
    if (extra >= kMaxCapacity - size) kelo_crash("AbortHandler");
    return size + extra + 1;
}

// True when `text` points into the string's own storage.
bool aliases(const KeloString* string, const char* text) {
    const auto begin = reinterpret_cast<uintptr_t>(data_of(string));
    const auto address = reinterpret_cast<uintptr_t>(text);
    return address >= begin && address < begin + capacity_of(string);
}

// Moves the text into a block of exactly `capacity` bytes (larger than the present capacity).
// `alias`, when it points into the old storage, is moved along with the text.
void move_to_block(KeloString* string, size_t capacity, const char** alias) {
    auto* block = static_cast<char*>(kelo_malloc(capacity));
    if (block == nullptr) kelo_crash("AbortHandler");
    // Size and text address have to be taken before the heap fields are written, because in place
    // those fields occupy the same bytes as the text.
    const size_t size = size_of(string);
    char* old = data_of(string);
    memcpy(block, old, size + 1);
    // A pointer 9 bytes into the old text becomes one 9 bytes into the new block, so the caller
    // can still copy from it after the old storage is gone.
    if (alias != nullptr && aliases(string, *alias)) *alias = block + (*alias - old);
    if (on_heap(string)) kelo_free(string->ptr);
    string->ptr = block;
    string->u.heap.size = static_cast<uint32_t>(size);
    string->u.heap.alloc = static_cast<uint32_t>(capacity);
}

// Makes room for `n` bytes (text plus zero): a block that must grow gets n + n/2 bytes.
void grow(KeloString* string, size_t n, const char** alias = nullptr) {
    // Seven bytes still fit in place; a need of 8 gives a block of 8 + 4 = 12, and one of 14 gives
    // 21.
    if (n <= capacity_of(string)) return;
    const size_t half = n / 2;
    if (half > kMaxCapacity - n) kelo_crash("AbortHandler");
    move_to_block(string, n + half, alias);
}

// Grows first and copies afterwards. `text` may lie in the string itself, since grow is handed its
// address and redirects it if the storage moves. The length was measured by the caller beforehand,
// so appending a string to itself doubles it: "abc" becomes "abcabc", 7 bytes with the zero, still
// in place.
void append(KeloString* string, const char* text, size_t length) {
    const size_t size = checked_size(string);
    grow(string, needed(size, length), &text);
    char* data = data_of(string);
    memmove(data + size, text, length);
    set_size(string, size + length);
}

// Overwrites from the start, keeping the present block when it is large enough. A source inside
// the string is allowed, hence memmove for the possible overlap and the terminator written last.
void assign(KeloString* string, const char* text, size_t length) {
    checked_size(string);
    grow(string, needed(0, length), &text);
    memmove(data_of(string), text, length);
    set_size(string, length);
}

// Formats into the string at `offset` (the text before it stays): once with the present capacity,
// and once more into a grown block when the text did not fit. Returns the formatted length.
int format_at(KeloString* string, size_t offset, const char* format, va_list args) {
    // A va_list can be walked once only, so the first pass uses a copy and `args` stays fresh for
    // the second.
    va_list first;
    va_copy(first, args);
    int length = tiny_vsnprintf(data_of(string) + offset, capacity_of(string) - offset, format, first);
    va_end(first);
    // The formatter returns the full length even when it had to cut the text. With 7 bytes in
    // place, "0000005" has length 7, which leaves no room for the zero, so 8 bytes are requested
    // and 12 allocated.
    if (length >= 0 && static_cast<size_t>(length) >= capacity_of(string) - offset) {
        // The cut text may no longer match the recorded length here; grow reads that length
        // without checking it, and the second pass rewrites everything from `offset`.
        grow(string, needed(offset, static_cast<size_t>(length)));
        length = tiny_vsnprintf(data_of(string) + offset, capacity_of(string) - offset, format, args);
    }
    set_size(string, length < 0 ? offset : offset + static_cast<size_t>(length));
    return length;
}

bool in_set(char c, const char* chars) {
    for (; *chars != 0; ++chars) {
        if (*chars == c) return true;
    }
    return false;
}

}  // namespace

extern "C" {

KeloString* kelo_string_alloc(void) {
    // Zero-filled memory is the empty in-place string.
    return static_cast<KeloString*>(kelo_malloc(sizeof(KeloString)));
}

KeloString* kelo_string_alloc_set_str(const char* text) {
    KeloString* string = kelo_string_alloc();
    kelo_string_set_str(string, text);
    return string;
}

KeloString* kelo_string_alloc_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    KeloString* string = kelo_string_alloc_vprintf(format, args);
    va_end(args);
    return string;
}

KeloString* kelo_string_alloc_vprintf(const char* format, va_list args) {
    KeloString* string = kelo_string_alloc();
    kelo_string_vprintf(string, format, args);
    return string;
}

void kelo_string_free(KeloString* string) {
    kelo_string_reset(string);
    kelo_free(string);
}

void kelo_string_reset(KeloString* string) {
    checked_size(string);
    if (on_heap(string)) kelo_free(string->ptr);
    memset(string, 0, sizeof(KeloString));
}

void kelo_string_reserve(KeloString* string, size_t alloc) {
    checked_size(string);
    if (alloc > kMaxCapacity) kelo_crash("AbortHandler");
    // Allocates precisely what was asked, without the extra half that grow adds; a request within
    // the present capacity changes nothing.
    if (alloc > capacity_of(string)) move_to_block(string, alloc, nullptr);
}

size_t kelo_string_size(const KeloString* string) { return checked_size(string); }

bool kelo_string_empty(const KeloString* string) { return checked_size(string) == 0; }

const char* kelo_string_get_cstr(const KeloString* string) {
    checked_size(string);
    return data_of(string);
}

char kelo_string_get_char(const KeloString* string, size_t index) {
    const size_t size = checked_size(string);
    kelo_check_text(index < size);
    return data_of(string)[index];
}

void kelo_string_set(KeloString* string, const KeloString* source) {
    const size_t length = checked_size(source);
    if (string == source) return;
    assign(string, data_of(source), length);
}

void kelo_string_set_str(KeloString* string, const char* text) {
    kelo_check_text(text != nullptr);
    assign(string, text, strlen(text));
}

void kelo_string_cat(KeloString* string, const KeloString* other) {
    // Taken before append changes anything, because `other` may be the same string.
    const size_t length = checked_size(other);
    append(string, data_of(other), length);
}

void kelo_string_cat_str(KeloString* string, const char* text) {
    kelo_check_text(text != nullptr);
    append(string, text, strlen(text));
}

// The character is passed as a text of length 1, so a zero byte is stored and counted like another
// character.
void kelo_string_push_back(KeloString* string, char c) { append(string, &c, 1); }

int kelo_string_printf(KeloString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = kelo_string_vprintf(string, format, args);
    va_end(args);
    return length;
}

int kelo_string_vprintf(KeloString* string, const char* format, va_list args) {
    checked_size(string);
    return format_at(string, 0, format, args);
}

int kelo_string_cat_printf(KeloString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = kelo_string_cat_vprintf(string, format, args);
    va_end(args);
    return length;
}

int kelo_string_cat_vprintf(KeloString* string, const char* format, va_list args) {
    checked_size(string);
    // Formatted apart, so that the arguments may point into the string itself.
    KeloString temporary = {};
    const int length = format_at(&temporary, 0, format, args);
    // The string is touched only now, after the arguments were read, so a failed format leaves it
    // as it was.
    if (length >= 0) append(string, data_of(&temporary), size_of(&temporary));
    kelo_string_reset(&temporary);
    return length;
}

int kelo_string_cmp(const KeloString* a, const KeloString* b) {
    checked_size(a);
    checked_size(b);
    return strcmp(data_of(a), data_of(b));
}

int kelo_string_cmp_str(const KeloString* a, const char* text) {
    checked_size(a);
    kelo_check_text(text != nullptr);
    return strcmp(data_of(a), text);
}

bool kelo_string_start_with_str(const KeloString* string, const char* text) {
    const size_t size = checked_size(string);
    kelo_check_text(text != nullptr);
    const size_t length = strlen(text);
    // The length test comes first and keeps memcmp inside the text; an empty `text` matches
    // whatever the string holds.
    return length <= size && memcmp(data_of(string), text, length) == 0;
}

bool kelo_string_end_with_str(const KeloString* string, const char* text) {
    const size_t size = checked_size(string);
    kelo_check_text(text != nullptr);
    const size_t length = strlen(text);
    return length <= size && memcmp(data_of(string) + size - length, text, length) == 0;
}

size_t kelo_string_search_str(const KeloString* string, const char* needle, size_t start) {
    const size_t size = checked_size(string);
    kelo_check_text(start <= size);
    kelo_check_text(needle != nullptr);
    const char* data = data_of(string);
    const char* found = strstr(data + start, needle);
    return found != nullptr ? static_cast<size_t>(found - data) : KELO_STRING_FAILURE;
}

size_t kelo_string_search_char(const KeloString* string, char c, size_t start) {
    const size_t size = checked_size(string);
    kelo_check_text(start <= size);
    const char* data = data_of(string);
    // Bounded by the length, so the terminator itself is not found when `c` is zero.
    const void* found = memchr(data + start, c, size - start);
    return found != nullptr ? static_cast<size_t>(static_cast<const char*>(found) - data) : KELO_STRING_FAILURE;
}

size_t kelo_string_search_rchar(const KeloString* string, char c, size_t start) {
    const size_t size = checked_size(string);
    const char* data = data_of(string);
    // Runs with `i` one past the byte looked at, so that the unsigned index never drops below
    // zero; a `start` beyond the length leaves nothing to look at and gives the failure value.
    for (size_t i = size; i > start; --i) {
        if (data[i - 1] == c) return i - 1;
    }
    return KELO_STRING_FAILURE;
}

void kelo_string_left(KeloString* string, size_t index) {
    if (index < checked_size(string)) set_size(string, index);
}

void kelo_string_right(KeloString* string, size_t index) {
    const size_t size = checked_size(string);
    if (index >= size) {
        set_size(string, 0);
        return;
    }
    char* data = data_of(string);
    memmove(data, data + index, size - index);
    set_size(string, size - index);
}

void kelo_string_replace_at(KeloString* string, size_t pos, size_t len, const char* text) {
    const size_t size = checked_size(string);
    // `pos` is tested first so that `size - pos` cannot wrap. A sum `pos + len` could overflow and
    // slip through.
    kelo_check_text(pos <= size && len <= size - pos);
    kelo_check_text(text != nullptr);
    if (aliases(string, text)) {
        // The text would move under our feet: replace from a copy.
        KeloString copy = {};
        kelo_string_set_str(&copy, text);
        // The copy has storage of its own, so this call takes the other path and recurses no
        // further.
        kelo_string_replace_at(string, pos, len, data_of(&copy));
        kelo_string_reset(&copy);
        return;
    }
    const size_t length = strlen(text);
    const size_t new_size = needed(size - len, length) - 1;
    grow(string, new_size + 1);
    char* data = data_of(string);
    // The tail moves before the new text is written, or a longer replacement would overwrite it.
    // For "hello" with `pos` 1 and `len` 3 replaced by nothing, the single "o" goes from 4 to 1.
    memmove(data + pos + length, data + pos + len, size - pos - len);
    memcpy(data + pos, text, length);
    set_size(string, new_size);
}

void kelo_string_trim(KeloString* string, const char* chars) {
    const size_t size = checked_size(string);
    kelo_check_text(chars != nullptr);
    char* data = data_of(string);
    size_t begin = 0;
    while (begin < size && in_set(data[begin], chars)) ++begin;
    // Scanning back stops at `begin`, so a text made up of such bytes alone gives an empty string
    // instead of a length that wraps.
    size_t end = size;
    while (end > begin && in_set(data[end - 1], chars)) --end;
    memmove(data, data + begin, end - begin);
    set_size(string, end - begin);
}

}  // extern "C"
