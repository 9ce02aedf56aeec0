// microtar: reading and writing tar archives through caller-supplied I/O operations. Our own implementation
// of the library's documented interface, so a chip build may swap in the upstream library.
//
// Reads ustar, GNU and old (v7) tar headers: the header checksum is verified, numeric fields are octal (or
// GNU base-256) and must fit an `unsigned`. Names are returned whole or not at all: a GNU long-name ('L')
// or long-link ('K') record is folded into the entry that follows it, and a ustar prefix is joined to the
// name, when the result fits `name` (100 characters); a longer name gives MTAR_ENAMETOOLONG.
// Writes ustar headers. The stream only ever moves forward while walking (a rewind seeks to 0), so
// forward-only sources such as a decompressor work.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define MTAR_VERSION "0.1.0"

enum {
    MTAR_ESUCCESS = 0,
    MTAR_EFAILURE = -1,       // misuse: wrong access mode, reading or writing past the entry, incomplete entry
    MTAR_EOPENFAIL = -2,
    MTAR_EREADFAIL = -3,
    MTAR_EWRITEFAIL = -4,
    MTAR_ESEEKFAIL = -5,
    MTAR_EBADCHKSUM = -6,
    MTAR_ENULLRECORD = -7,    // the end-of-archive (all-zero) block
    MTAR_ENOTFOUND = -8,
    MTAR_EBADFIELD = -9,      // a numeric header field is malformed or does not fit
    MTAR_ENAMETOOLONG = -10,  // the entry's name or link name does not fit mtar_header_t
};

enum {
    MTAR_TREG = '0',
    MTAR_TLNK = '1',
    MTAR_TSYM = '2',
    MTAR_TCHR = '3',
    MTAR_TBLK = '4',
    MTAR_TDIR = '5',
    MTAR_TFIFO = '6',
};

#define MTAR_NAME_MAX 100

typedef struct {
    unsigned mode;
    unsigned owner;
    unsigned size;
    unsigned mtime;
    unsigned type;                      // the type byte as stored: MTAR_T*, or 0 for an old regular file
    char name[MTAR_NAME_MAX + 1];       // zero-terminated
    char linkname[MTAR_NAME_MAX + 1];   // zero-terminated
} mtar_header_t;

// I/O operations over the caller's stream. Each returns 0 or the byte count on success (a read or write
// must move exactly `size` bytes; another count is a failure) or a negative MTAR_E* code, which is passed
// on to the caller. `seek` is absolute. Operations an archive's access does not use may be null.
typedef struct {
    int (*read)(void* stream, void* data, unsigned size);
    int (*write)(void* stream, const void* data, unsigned size);
    int (*seek)(void* stream, unsigned offset);
    int (*close)(void* stream);
} mtar_ops_t;

// Fields are private to the library. The current header is kept, so reading it again costs no I/O.
typedef struct mtar_t {
    const mtar_ops_t* ops;
    void* stream;
    unsigned pos;             // stream position as far as the library knows it
    unsigned remaining_data;  // bytes of the current entry not yet read or written
    unsigned last_header;     // position of the current header
    char access;              // 'r', 'w', or 0 when closed
    unsigned char pos_known;  // 0 after a failed operation: seek before the next one
    unsigned char header_loaded;
    int header_error;         // why the current header could not be read; kept until the next seek
    mtar_header_t header;
} mtar_t;

typedef int (*mtar_foreach_cb)(mtar_t* tar, const mtar_header_t* header, void* context);

const char* mtar_strerror(int err);

// Sets up `tar` over `ops` and `stream` for reading ("r") or writing ("w"); a "b" after it is accepted.
// Nothing is read or written yet; the stream is expected at offset 0.
int mtar_open(mtar_t* tar, const mtar_ops_t* ops, void* stream, const char* mode);
// Calls the close operation (if any); the archive cannot be used afterwards.
int mtar_close(mtar_t* tar);

// Positions the reader at the header at `pos` (a rewind is mtar_seek(tar, 0)).
int mtar_seek(mtar_t* tar, unsigned pos);
int mtar_rewind(mtar_t* tar);
// Moves past the current entry and its data to the next header.
int mtar_next(mtar_t* tar);
// Rewinds and walks to the entry named `name`; fills `h` if not null. MTAR_ENOTFOUND at the end.
int mtar_find(mtar_t* tar, const char* name, mtar_header_t* h);
// The current header; MTAR_ENULLRECORD at the end of the archive.
int mtar_read_header(mtar_t* tar, mtar_header_t* h);
// The next `size` bytes of the current entry's data; asking for more than remains is MTAR_EFAILURE.
int mtar_read_data(mtar_t* tar, void* ptr, unsigned size);
// Rewinds and calls `cb` for every header until the end-of-archive block (MTAR_ESUCCESS), an error, or a
// non-zero result of `cb` (returned as it is). `cb` may read the entry's data.
int mtar_foreach(mtar_t* tar, mtar_foreach_cb cb, void* context);

// Writing: a header, then exactly `size` bytes of data (padded to the block by the library), then the next
// header; mtar_finalize writes the end-of-archive blocks.
int mtar_write_header(mtar_t* tar, const mtar_header_t* h);
int mtar_write_file_header(mtar_t* tar, const char* name, unsigned size);
int mtar_write_dir_header(mtar_t* tar, const char* name);
int mtar_write_data(mtar_t* tar, const void* data, unsigned size);
int mtar_finalize(mtar_t* tar);

#ifdef __cplusplus
}
#endif
