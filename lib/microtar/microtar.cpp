// microtar: tar headers and entry data over caller-supplied I/O. No allocation, no host calls; one header
// block (512 bytes) on the stack while a header is read or written.
#include "microtar/microtar.h"

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace {

constexpr unsigned kBlock = 512;

// Header layout (offset, size).
constexpr size_t kName = 0, kNameSize = 100;
constexpr size_t kMode = 100, kModeSize = 8;
constexpr size_t kUid = 108, kUidSize = 8;
constexpr size_t kGid = 116, kGidSize = 8;
constexpr size_t kSize = 124, kSizeSize = 12;
constexpr size_t kMtime = 136, kMtimeSize = 12;
constexpr size_t kChecksum = 148, kChecksumSize = 8;
constexpr size_t kType = 156;
constexpr size_t kLinkname = 157, kLinknameSize = 100;
constexpr size_t kMagic = 257;
constexpr size_t kVersion = 263;
constexpr size_t kPrefix = 345, kPrefixSize = 155;

// GNU records that carry the long name or link name of the entry after them.
constexpr uint8_t kTypeGnuLongName = 'L';
constexpr uint8_t kTypeGnuLongLink = 'K';

// Source for padding and the trailer; write_zeros sends it in pieces, so 1024 zero bytes take 16
// writes and no stack buffer.
constexpr unsigned char kZeros[64] = {};

// Checks the mode as well as the pointers. mtar_close sets access to 0, so a closed archive fails
// here for both 'r' and 'w'.
bool valid(const mtar_t* tar, char access) {
    return tar != nullptr && tar->ops != nullptr && tar->access == access;
}

// The callback reports success with either 0 or the full size. A negative result goes back to the
// caller unchanged, and any other count is a short read. A source must therefore not return 0 to
// signal its end, since that counts as a complete read.
int tread(mtar_t* tar, void* data, unsigned size) {
    if (tar->ops->read == nullptr) {
        return MTAR_EREADFAIL;
    }
    const int res = tar->ops->read(tar->stream, data, size);
    if (res < 0 || (res != 0 && static_cast<unsigned>(res) != size)) {
        // After a failed or short transfer the stream offset is unknown, so the next move_to has
        // to seek even if pos looks right.
        tar->pos_known = 0;
        return res < 0 ? res : MTAR_EREADFAIL;
    }
    tar->pos += size;
    return MTAR_ESUCCESS;
}

int twrite(mtar_t* tar, const void* data, unsigned size) {
    if (tar->ops->write == nullptr) {
        return MTAR_EWRITEFAIL;
    }
    const int res = tar->ops->write(tar->stream, data, size);
    if (res < 0 || (res != 0 && static_cast<unsigned>(res) != size)) {
        tar->pos_known = 0;
        return res < 0 ? res : MTAR_EWRITEFAIL;
    }
    tar->pos += size;
    return MTAR_ESUCCESS;
}

int tseek(mtar_t* tar, unsigned pos) {
    if (tar->ops->seek == nullptr) {
        return MTAR_ESEEKFAIL;
    }
    const int res = tar->ops->seek(tar->stream, pos);
    if (res < 0) {
        tar->pos_known = 0;
        return res;
    }
    // Only a successful seek makes the position known again after a failed transfer.
    tar->pos = pos;
    tar->pos_known = 1;
    return MTAR_ESUCCESS;
}

// Seeks only when the stream is not already there, so a sequential walk never seeks.
int move_to(mtar_t* tar, unsigned pos) {
    if (tar->pos_known && tar->pos == pos) {
        return MTAR_ESUCCESS;
    }
    return tseek(tar, pos);
}

int write_zeros(mtar_t* tar, unsigned count) {
    while (count > 0) {
        const unsigned chunk = count < sizeof kZeros ? count : static_cast<unsigned>(sizeof kZeros);
        const int err = twrite(tar, kZeros, chunk);
        if (err) {
            return err;
        }
        count -= chunk;
    }
    return MTAR_ESUCCESS;
}

// Octal digits (leading spaces allowed, ended by a space, a NUL or the field's end; an empty field is 0),
// or GNU base-256 (high bit of the first byte set). False when malformed, negative or above UINT_MAX.
bool parse_number(const uint8_t* field, size_t size, unsigned* out) {
    unsigned value = 0;
    // In base-256 the top bit is the marker and the next bit the sign; the other six bits start a
    // big-endian number. A field of 0x80, zeros, then 0x01 0x00 gives 256.
    if (field[0] & 0x80u) {
        if (field[0] & 0x40u) {
            return false;
        }
        value = field[0] & 0x3fu;
        for (size_t i = 1; i < size; i++) {
            // Tested before the shift, as the top eight bits would otherwise be lost silently.
            if (value > (UINT_MAX >> 8)) {
                return false;
            }
            value = (value << 8) | field[i];
        }
        *out = value;
        return true;
    }
    size_t i = 0;
    while (i < size && field[i] == ' ') {
        i++;
    }
    while (i < size && field[i] >= '0' && field[i] <= '7') {
        if (value > (UINT_MAX >> 3)) {
            return false;
        }
        value = value * 8u + static_cast<unsigned>(field[i] - '0');
        i++;
    }
    // The digits must end at a space, a NUL or the field's end, so "12x" is rejected rather than
    // read as 10. "0000644" followed by a NUL gives 420.
    if (i < size && field[i] != ' ' && field[i] != '\0') {
        return false;
    }
    *out = value;
    return true;
}

// `size - 1` octal digits and a NUL. False when the value does not fit.
bool write_octal(uint8_t* field, size_t size, unsigned value) {
    // Digits are filled from the right, so short values get leading zeros: 0664 in an 8-byte field
    // becomes "0000664" and a NUL. Whatever is left in value afterwards did not fit; seven digits
    // hold at most 2097151.
    field[size - 1] = '\0';
    for (size_t i = size - 1; i-- > 0;) {
        field[i] = static_cast<uint8_t>('0' + (value & 7u));
        value >>= 3;
    }
    return value == 0;
}

// The sum cannot include itself, so the eight checksum bytes count as spaces, both here when
// writing and when checking.
unsigned checksum_unsigned(const uint8_t* raw) {
    unsigned sum = 0;
    for (size_t i = 0; i < kBlock; i++) {
        sum += (i >= kChecksum && i < kChecksum + kChecksumSize) ? ' ' : raw[i];
    }
    return sum;
}

// Some old writers summed signed bytes; readers accept both.
int checksum_signed(const uint8_t* raw) {
    // The two sums differ only for bytes from 0x80 up: 0xE9 adds 233 to the unsigned sum but -23
    // to this one.
    int sum = 0;
    for (size_t i = 0; i < kBlock; i++) {
        sum += (i >= kChecksum && i < kChecksum + kChecksumSize) ? ' ' : static_cast<int8_t>(raw[i]);
    }
    return sum;
}

bool is_zero_block(const uint8_t* raw) {
    for (size_t i = 0; i < kBlock; i++) {
        if (raw[i] != 0) {
            return false;
        }
    }
    return true;
}

size_t field_length(const uint8_t* field, size_t size) {
    size_t n = 0;
    while (n < size && field[n] != 0) {
        n++;
    }
    return n;
}

// Copies a name field of at most `size` bytes (zero-terminated or full) into a 101-byte name.
int copy_name(char* out, const uint8_t* field, size_t size) {
    // The length is measured within the field, since a name that fills it has no NUL. A 101-byte
    // long-name record passes only if a NUL lies within it.
    const size_t n = field_length(field, size);
    if (n > MTAR_NAME_MAX) {
        return MTAR_ENAMETOOLONG;
    }
    memcpy(out, field, n);
    out[n] = '\0';
    return MTAR_ESUCCESS;
}

// The checksum is verified before the other numbers are parsed, so a block that is no header
// reports MTAR_EBADCHKSUM rather than MTAR_EBADFIELD. Name and linkname are left alone, which lets
// names from GNU records survive the parsing of the entry's own header.
int parse_fields(const uint8_t* raw, mtar_header_t* h) {
    unsigned stored = 0;
    if (!parse_number(raw + kChecksum, kChecksumSize, &stored)) {
        return MTAR_EBADCHKSUM;
    }
    if (stored != checksum_unsigned(raw) && static_cast<int>(stored) != checksum_signed(raw)) {
        return MTAR_EBADCHKSUM;
    }
    if (!parse_number(raw + kMode, kModeSize, &h->mode) || !parse_number(raw + kUid, kUidSize, &h->owner) ||
        !parse_number(raw + kSize, kSizeSize, &h->size) || !parse_number(raw + kMtime, kMtimeSize, &h->mtime)) {
        return MTAR_EBADFIELD;
    }
    h->type = raw[kType];
    return MTAR_ESUCCESS;
}

// Position after the entry whose header is at `header` and whose data has `size` bytes (padded to
// whole blocks). False when it does not fit an unsigned.
bool entry_end(unsigned header, unsigned size, unsigned* end) {
    // The outer modulo turns a full block of padding into none: size 513 needs 511 bytes, size
    // 1024 needs 0.
    const unsigned padding = (kBlock - size % kBlock) % kBlock;
    if (size > UINT_MAX - padding) {
        return false;
    }
    const unsigned span = size + padding;
    // Written with subtractions so that the test itself cannot wrap. Header 0 with 513 bytes of
    // data ends at 512 + 1024 = 1536.
    if (header > UINT_MAX - kBlock || span > UINT_MAX - kBlock - header) {
        return false;
    }
    *end = header + kBlock + span;
    return true;
}

int read_header_blocks(mtar_t* tar);

// Reads the current header once. A failure is remembered, so asking again does not re-read (which would
// need a backward seek that a forward-only source cannot do).
int load_header(mtar_t* tar) {
    if (tar->header_loaded) {
        return MTAR_ESUCCESS;
    }
    // An error stays until mtar_seek clears it, so mtar_next, mtar_read_header and mtar_read_data
    // keep returning it, the end of the archive included.
    if (tar->header_error == MTAR_ESUCCESS) {
        tar->header_error = read_header_blocks(tar);
        tar->header_loaded = tar->header_error == MTAR_ESUCCESS;
    }
    return tar->header_error;
}

// Reads the header at last_header (after any GNU long-name records) into tar->header. Only the header
// block is on the stack; long names go straight into the cached header.
int read_header_blocks(mtar_t* tar) {
    uint8_t raw[kBlock];
    mtar_header_t& h = tar->header;
    memset(&h, 0, sizeof h);
    bool have_long_name = false;
    bool have_long_link = false;
    unsigned pos = tar->last_header;

    for (;;) {
        // On the first pass this may seek; after a long-name record the stream already stands at
        // the next header, because the record's whole data block was read.
        int err = move_to(tar, pos);
        if (err == MTAR_ESUCCESS) {
            err = tread(tar, raw, kBlock);
        }
        if (err) {
            return err;
        }
        if (is_zero_block(raw)) {
            // A long-name record must be followed by its entry.
            return (have_long_name || have_long_link) ? MTAR_EFAILURE : MTAR_ENULLRECORD;
        }
        err = parse_fields(raw, &h);
        if (err) {
            return err;
        }
        if (h.type != kTypeGnuLongName && h.type != kTypeGnuLongLink) {
            break;
        }
        // The record's data is the name, usually with its terminating NUL.
        if (h.size > MTAR_NAME_MAX + 1) {
            return MTAR_ENAMETOOLONG;
        }
        const bool is_name = h.type == kTypeGnuLongName;
        char* target = is_name ? h.name : h.linkname;
        target[0] = '\0';
        if (h.size > 0) {
            // The size is at most 101 here, so one block holds all of the record's data. It
            // overwrites the record's header in raw, whose needed fields are already in h.
            err = tread(tar, raw, kBlock);
            if (err == MTAR_ESUCCESS) {
                err = copy_name(target, raw, h.size);
            }
            if (err) {
                return err;
            }
        }
        (is_name ? have_long_name : have_long_link) = true;
        // Steps over the record to the following header: a record at 0 with 101 bytes of data
        // moves pos to 1024.
        if (!entry_end(pos, h.size, &pos)) {
            return MTAR_EBADFIELD;
        }
    }
    // Every later position inside this entry is then free of overflow.
    unsigned end = 0;
    if (!entry_end(pos, h.size, &end)) {
        return MTAR_EBADFIELD;
    }

    // A name from a GNU record wins, as the header's own name field has room for only 100 bytes.
    if (!have_long_name) {
        int err = copy_name(h.name, raw + kName, kNameSize);
        if (err) {
            return err;
        }
        // POSIX ustar keeps the leading part of a long name in the prefix field.
        const bool posix_ustar = memcmp(raw + kMagic, "ustar\0", 6) == 0;
        // The comparison includes the NUL after "ustar". GNU headers have a space there and use
        // the prefix area for other data, so it must not be read as a path.
        const size_t prefix_length = posix_ustar ? field_length(raw + kPrefix, kPrefixSize) : 0;
        if (prefix_length > 0) {
            const size_t name_length = strlen(h.name);
            if (prefix_length + 1 + name_length > MTAR_NAME_MAX) {
                return MTAR_ENAMETOOLONG;
            }
            // The name moves first, with its NUL, to make room; the ranges can overlap, hence
            // memmove. With prefix "usr/lib" and name "a.txt", the name goes to offset 8, the
            // prefix to 0 and the slash to 7.
            memmove(h.name + prefix_length + 1, h.name, name_length + 1);
            memcpy(h.name, raw + kPrefix, prefix_length);
            h.name[prefix_length] = '/';
        }
    }
    if (!have_long_link) {
        const int err = copy_name(h.linkname, raw + kLinkname, kLinknameSize);
        if (err) {
            return err;
        }
    }
    // Moves from the first long-name record to the entry's real header, which mtar_read_data and
    // mtar_next use as their base. On failure it keeps the old value.
    tar->last_header = pos;
    tar->remaining_data = h.size;
    return MTAR_ESUCCESS;
}

}  // namespace

extern "C" {

const char* mtar_strerror(int err) {
    switch (err) {
        case MTAR_ESUCCESS: return "success";
        case MTAR_EFAILURE: return "failure";
        case MTAR_EOPENFAIL: return "could not open";
        case MTAR_EREADFAIL: return "could not read";
        case MTAR_EWRITEFAIL: return "could not write";
        case MTAR_ESEEKFAIL: return "could not seek";
        case MTAR_EBADCHKSUM: return "bad checksum";
        case MTAR_ENULLRECORD: return "null record";
        case MTAR_ENOTFOUND: return "file not found";
        case MTAR_EBADFIELD: return "bad numeric field";
        case MTAR_ENAMETOOLONG: return "name too long";
        default: return "unknown error";
    }
}

// Only the first character of mode counts, and the callback for that direction must exist. The
// stream must stand at offset 0, since pos starts at 0 and is taken as known without a seek.
int mtar_open(mtar_t* tar, const mtar_ops_t* ops, void* stream, const char* mode) {
    if (tar == nullptr || ops == nullptr || mode == nullptr) {
        return MTAR_EFAILURE;
    }
    memset(tar, 0, sizeof *tar);
    const char access = mode[0];
    if ((access != 'r' || ops->read == nullptr) && (access != 'w' || ops->write == nullptr)) {
        return MTAR_EOPENFAIL;
    }
    tar->ops = ops;
    tar->stream = stream;
    tar->access = access;
    tar->pos_known = 1;
    return MTAR_ESUCCESS;
}

// Access is cleared even when the close callback fails, so a second close returns MTAR_EFAILURE
// and does not reach the stream again. It writes no trailer; an archive being written needs
// mtar_finalize first.
int mtar_close(mtar_t* tar) {
    if (tar == nullptr || tar->ops == nullptr || tar->access == 0) {
        return MTAR_EFAILURE;
    }
    const int res = tar->ops->close != nullptr ? tar->ops->close(tar->stream) : 0;
    tar->access = 0;
    return res < 0 ? res : MTAR_ESUCCESS;
}

// Drops the cached header and any remembered error, so pos must be the start of a header for later
// reads to work. It calls the seek callback even if the stream is already there; mtar_find and
// mtar_foreach rewind through it and therefore need that callback.
int mtar_seek(mtar_t* tar, unsigned pos) {
    if (tar == nullptr || tar->ops == nullptr || tar->access == 0) {
        return MTAR_EFAILURE;
    }
    tar->header_loaded = 0;
    tar->header_error = MTAR_ESUCCESS;
    tar->remaining_data = 0;
    tar->last_header = pos;
    return tseek(tar, pos);
}

int mtar_rewind(mtar_t* tar) {
    return mtar_seek(tar, 0);
}

int mtar_next(mtar_t* tar) {
    if (!valid(tar, 'r')) {
        return MTAR_EFAILURE;
    }
    // The size of the current entry is needed to find the next one, so the header is loaded if
    // nobody has asked for it yet. Two calls in a row skip two entries.
    const int err = load_header(tar);
    if (err) {
        return err;
    }
    unsigned next = 0;
    if (!entry_end(tar->last_header, tar->header.size, &next)) {
        return MTAR_EBADFIELD;
    }
    // The seek happens when the next header is read, so a sequential walk reads on without seeking.
    tar->last_header = next;
    tar->header_loaded = 0;
    tar->remaining_data = 0;
    return MTAR_ESUCCESS;
}

// Searches from the start for an exact match and returns the first one. The archive stays on that
// entry, so mtar_read_data can follow directly; h may be null.
int mtar_find(mtar_t* tar, const char* name, mtar_header_t* h) {
    if (!valid(tar, 'r') || name == nullptr) {
        return MTAR_EFAILURE;
    }
    int err = mtar_rewind(tar);
    while (err == MTAR_ESUCCESS) {
        err = load_header(tar);
        if (err == MTAR_ESUCCESS && strcmp(tar->header.name, name) == 0) {
            if (h != nullptr) {
                *h = tar->header;
            }
            return MTAR_ESUCCESS;
        }
        if (err == MTAR_ESUCCESS) {
            err = mtar_next(tar);
        }
    }
    // The zero block that ends the archive means the name is absent; read and format errors are
    // passed on as they are.
    return err == MTAR_ENULLRECORD ? MTAR_ENOTFOUND : err;
}

int mtar_read_header(mtar_t* tar, mtar_header_t* h) {
    if (!valid(tar, 'r')) {
        return MTAR_EFAILURE;
    }
    const int err = load_header(tar);
    if (err == MTAR_ESUCCESS && h != nullptr) {
        *h = tar->header;
    }
    return err;
}

int mtar_read_data(mtar_t* tar, void* ptr, unsigned size) {
    if (!valid(tar, 'r') || (ptr == nullptr && size > 0)) {
        return MTAR_EFAILURE;
    }
    int err = load_header(tar);
    if (err) {
        return err;
    }
    // A request beyond the entry's end fails as a whole instead of returning fewer bytes, so
    // callers must limit the last chunk to what is left.
    if (size > tar->remaining_data) {
        return MTAR_EFAILURE;
    }
    if (size == 0) {
        return MTAR_ESUCCESS;
    }
    // The offset is derived from what has been consumed: header at 0, size 700 and 200 bytes left
    // give 512 + 500 = 1012. If the stream is already there, no seek is made.
    err = move_to(tar, tar->last_header + kBlock + (tar->header.size - tar->remaining_data));
    if (err == MTAR_ESUCCESS) {
        err = tread(tar, ptr, size);
    }
    if (err == MTAR_ESUCCESS) {
        // Lowered only after success, so a failed read can be repeated from the same offset.
        tar->remaining_data -= size;
    }
    return err;
}

int mtar_foreach(mtar_t* tar, mtar_foreach_cb cb, void* context) {
    if (!valid(tar, 'r') || cb == nullptr) {
        return MTAR_EFAILURE;
    }
    int err = mtar_rewind(tar);
    while (err == MTAR_ESUCCESS) {
        err = load_header(tar);
        if (err == MTAR_ENULLRECORD) {
            // A zero block is the normal end here, so an archive with no entries succeeds without
            // calling cb.
            return MTAR_ESUCCESS;
        }
        if (err) {
            break;
        }
        // The callback may read all, part or none of the data, because mtar_next works from the
        // header position and size. A nonzero result stops the walk and is returned as it is. The
        // header pointer refers to the cache, which the next entry overwrites.
        const int res = cb(tar, &tar->header, context);
        if (res != 0) {
            return res;
        }
        err = mtar_next(tar);
    }
    return err;
}

int mtar_write_header(mtar_t* tar, const mtar_header_t* h) {
    // The previous entry must have received all the data its header announced, or this header
    // would land inside that data.
    if (!valid(tar, 'w') || h == nullptr || tar->remaining_data > 0 || h->type > 0xffu) {
        return MTAR_EFAILURE;
    }
    // The scan covers the whole 101-byte array, so an array without a NUL gives 101 and is
    // refused. A name of exactly 100 bytes fills the tar field with no terminator, which copy_name
    // accepts on reading.
    const size_t name_length = field_length(reinterpret_cast<const uint8_t*>(h->name), sizeof h->name);
    const size_t link_length = field_length(reinterpret_cast<const uint8_t*>(h->linkname), sizeof h->linkname);
    if (name_length > MTAR_NAME_MAX || link_length > MTAR_NAME_MAX) {
        return MTAR_ENAMETOOLONG;
    }
    uint8_t raw[kBlock];
    memset(raw, 0, sizeof raw);
    memcpy(raw + kName, h->name, name_length);
    const bool fits = write_octal(raw + kMode, kModeSize, h->mode) && write_octal(raw + kUid, kUidSize, h->owner) &&
                      write_octal(raw + kGid, kGidSize, 0) && write_octal(raw + kSize, kSizeSize, h->size) &&
                      write_octal(raw + kMtime, kMtimeSize, h->mtime);
    // Nothing has been sent to the stream yet, so a value that is too large leaves the archive as
    // it was.
    if (!fits) {
        return MTAR_EBADFIELD;
    }
    raw[kType] = static_cast<uint8_t>(h->type);
    memcpy(raw + kLinkname, h->linkname, link_length);
    // Six bytes include the NUL, giving the POSIX magic that read_header_blocks looks for before
    // it uses the prefix.
    memcpy(raw + kMagic, "ustar", 6);
    memcpy(raw + kVersion, "00", 2);
    // Six digits, NUL, space, summed as spaces.
    write_octal(raw + kChecksum, 7, checksum_unsigned(raw));
    // Six digits are enough for any block: even 512 bytes of 255 sum to 130560, octal 377000, so
    // the result of write_octal needs no check.
    raw[kChecksum + 7] = ' ';

    const int err = twrite(tar, raw, kBlock);
    if (err == MTAR_ESUCCESS) {
        tar->header = *h;
        // This count governs what follows: mtar_write_data uses it up, and mtar_write_header and
        // mtar_finalize refuse to run until it is 0. An entry of size 0 can be followed by the
        // next header at once.
        tar->remaining_data = h->size;
    }
    return err;
}

int mtar_write_file_header(mtar_t* tar, const char* name, unsigned size) {
    if (name == nullptr) {
        return MTAR_EFAILURE;
    }
    mtar_header_t h;
    memset(&h, 0, sizeof h);
    // The scan stops after 101 bytes, and this check must come before strcpy, which has no limit
    // of its own.
    if (field_length(reinterpret_cast<const uint8_t*>(name), sizeof h.name) > MTAR_NAME_MAX) {
        return MTAR_ENAMETOOLONG;
    }
    strcpy(h.name, name);
    h.size = size;
    h.type = MTAR_TREG;
    h.mode = 0664;
    return mtar_write_header(tar, &h);
}

int mtar_write_dir_header(mtar_t* tar, const char* name) {
    if (name == nullptr) {
        return MTAR_EFAILURE;
    }
    mtar_header_t h;
    memset(&h, 0, sizeof h);
    if (field_length(reinterpret_cast<const uint8_t*>(name), sizeof h.name) > MTAR_NAME_MAX) {
        return MTAR_ENAMETOOLONG;
    }
    strcpy(h.name, name);
    // Size stays 0 from the memset, so a directory takes no data and needs no padding.
    h.type = MTAR_TDIR;
    h.mode = 0775;
    return mtar_write_header(tar, &h);
}

int mtar_write_data(mtar_t* tar, const void* data, unsigned size) {
    if (!valid(tar, 'w') || (data == nullptr && size > 0) || size > tar->remaining_data) {
        return MTAR_EFAILURE;
    }
    if (size == 0) {
        return MTAR_ESUCCESS;
    }
    int err = twrite(tar, data, size);
    if (err) {
        return err;
    }
    tar->remaining_data -= size;
    if (tar->remaining_data == 0) {
        // Padding follows the last data byte, however many calls delivered the data. Headers start
        // on block boundaries, so pos gives the gap: a first entry of 700 bytes ends at 1212, and
        // 324 zeros bring it to 1536.
        err = write_zeros(tar, (kBlock - tar->pos % kBlock) % kBlock);
    }
    return err;
}

// Writes the two zero blocks that end a tar archive; on reading, the first one yields
// MTAR_ENULLRECORD. The stream stays open until mtar_close.
int mtar_finalize(mtar_t* tar) {
    if (!valid(tar, 'w') || tar->remaining_data > 0) {
        return MTAR_EFAILURE;
    }
    return write_zeros(tar, 2 * kBlock);
}

}  // extern "C"
