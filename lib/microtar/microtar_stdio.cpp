// microtar over stdio files, for host programs.
#include "microtar/microtar_stdio.h"

#include <cstdio>

namespace {

int file_read(void* stream, void* data, unsigned size) {
    // With an element size of 1 the result counts bytes, so a short read at the end of the file is
    // a failure.
    return std::fread(data, 1, size, static_cast<std::FILE*>(stream)) == size ? MTAR_ESUCCESS : MTAR_EREADFAIL;
}

int file_write(void* stream, const void* data, unsigned size) {
    return std::fwrite(data, 1, size, static_cast<std::FILE*>(stream)) == size ? MTAR_ESUCCESS : MTAR_EWRITEFAIL;
}

int file_seek(void* stream, unsigned offset) {
    return std::fseek(static_cast<std::FILE*>(stream), static_cast<long>(offset), SEEK_SET) == 0 ? MTAR_ESUCCESS
                                                                                                 : MTAR_ESEEKFAIL;
}

int file_close(void* stream) {
    // fclose writes out buffered data, so a failure here can mean lost output and is reported as a
    // write error.
    return std::fclose(static_cast<std::FILE*>(stream)) == 0 ? MTAR_ESUCCESS : MTAR_EWRITEFAIL;
}

const mtar_ops_t kFileOps = {file_read, file_write, file_seek, file_close};

}  // namespace

extern "C" int mtar_open_file(mtar_t* tar, const char* filename, const char* mode) {
    if (tar == nullptr || filename == nullptr || mode == nullptr || (mode[0] != 'r' && mode[0] != 'w')) {
        return MTAR_EOPENFAIL;
    }
    // Only the first letter of `mode` matters here; binary mode is used in either case, so no
    // newline translation can alter the archive.
    std::FILE* file = std::fopen(filename, mode[0] == 'r' ? "rb" : "wb");
    if (file == nullptr) {
        return MTAR_EOPENFAIL;
    }
    const int err = mtar_open(tar, &kFileOps, file, mode);
    if (err != MTAR_ESUCCESS) {
        // The caller gets no open archive to close on failure, so the file has to be closed here.
        std::fclose(file);
    }
    return err;
}
