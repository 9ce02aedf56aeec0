#include "toolbox/path.h"

#include "kelo/core/check.h"

namespace {

constexpr const char* kWhitespace = " \n\r\t";

void strip_trailing_slashes(KeloString* path) {
    size_t size = kelo_string_size(path);
    while (size > 0 && kelo_string_get_char(path, size - 1) == '/') --size;
    kelo_string_left(path, size);
}

}  // namespace

extern "C" {

void path_cleanup(KeloString* path) {
    kelo_check(path != nullptr);
    kelo_string_trim(path, kWhitespace);
    strip_trailing_slashes(path);
}

void path_extract_dirname(const char* path, KeloString* dirname) {
    kelo_check(path != nullptr && dirname != nullptr);
    kelo_string_set_str(dirname, path);
    path_cleanup(dirname);
    const size_t slash = kelo_string_search_rchar(dirname, '/', 0);
    if (slash != KELO_STRING_FAILURE) kelo_string_left(dirname, slash);
}

void path_append(KeloString* path, const char* suffix) {
    kelo_check(path != nullptr && suffix != nullptr);
    path_cleanup(path);
    KeloString* tail = kelo_string_alloc_set_str(suffix);
    kelo_string_trim(tail, kWhitespace);
    kelo_string_trim(tail, "/");
    kelo_string_push_back(path, '/');
    kelo_string_cat(path, tail);
    kelo_string_free(tail);
}

void path_concat(const char* path, const char* suffix, KeloString* out_path) {
    kelo_check(path != nullptr && suffix != nullptr && out_path != nullptr);
    kelo_string_set_str(out_path, path);
    path_append(out_path, suffix);
}

}  // extern "C"
