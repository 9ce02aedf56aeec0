// JSON configuration files: load the whole file into a cJSON tree, answer typed reads with stored
// defaults, write the file once when the object is freed.
#include "toolbox/json_helper.h"

#include <cjson/cJSON.h>
#include <string.h>

#include "kelo/core/check.h"
#include "kelo/core/memmgr.h"
#include "kelo/core/record.h"
#include "storage.h"

// Keeps one configuration file in memory as a cJSON object between open and free. Opening builds
// `root`, typed reads and writes work on that tree alone, and changes reach the file in
// json_config_free if `write_pending` is set. An object goes through alloc, one open, any number
// of reads and writes, then free. The single-value functions run that whole sequence for one key.
struct JsonConfig {
    char* file_path;
    cJSON* root;
    bool write_pending;
};

namespace {

void* json_malloc(size_t size) { return kelo_malloc(size); }
void json_free(void* pointer) { kelo_free(pointer); }

Storage* open_storage() { return static_cast<Storage*>(kelo_record_open(RECORD_STORAGE)); }
void close_storage() { kelo_record_close(RECORD_STORAGE); }

// After a storage failure in open, `root` is still null, so a typed read or write on such an
// object stops here. Callers must look at the open status first.
void check_opened(JsonConfig* config, const char* key, const void* val) {
    kelo_check(config != nullptr);
    kelo_check(key != nullptr);
    kelo_check(val != nullptr);
    kelo_check(config->root != nullptr);
}

// Replaces every member named `key` (any case) with `item`.
void replace_member(JsonConfig* config, const char* key, cJSON* item) {
    while (cJSON_GetObjectItem(config->root, key) != nullptr) cJSON_DeleteItemFromObject(config->root, key);
    // The tree owns `item` from here on. It is appended, so a replaced key moves behind the other
    // members and takes the spelling of `key`.
    cJSON_AddItemToObject(config->root, key, item);
    config->write_pending = true;
}

void start_empty(JsonConfig* config) {
    config->root = cJSON_CreateObject();
    // Marked as changed at once, so the file becomes a valid object even if no member is ever set.
    config->write_pending = true;
}

}  // namespace

void json_helper_init(void) {
    cJSON_Hooks hooks = {json_malloc, json_free};
    cJSON_InitHooks(&hooks);
}

JsonConfig* json_config_alloc(void) {
    json_helper_init();
    // The zero-filled block gives a null path, a null tree and no pending write, which open and
    // free both rely on.
    return static_cast<JsonConfig*>(kelo_malloc(sizeof(JsonConfig)));
}

JsonConfigStatus json_config_open(JsonConfig* config, const char* file_path) {
    kelo_check(config != nullptr);
    kelo_check(file_path != nullptr);
    // The path stays set even when opening fails, so an object can be opened only once.
    kelo_check(config->file_path == nullptr);
    config->file_path = kelo_strdup(file_path);

    Storage* storage = open_storage();
    File* file = storage_file_alloc(storage);
    JsonConfigStatus status = JsonConfigStatusOk;
    // This mode creates an absent file, which then has size 0 and is reported as missing rather
    // than as an error.
    if (!storage_file_open(file, file_path, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS)) {
        status = JsonConfigStatusError;
    } else {
        const size_t size = static_cast<size_t>(storage_file_size(file));
        if (size == 0) {
            start_empty(config);
            status = JsonConfigStatusMissing;
        } else {
            char* text = static_cast<char*>(kelo_malloc(size + 1));  // zero-filled: terminated
            // On a short read `root` stays null, so freeing the object leaves the file as it was.
            if (storage_file_read(file, text, size) != size) {
                status = JsonConfigStatusError;
            } else {
                config->root = cJSON_Parse(text);
                // Settings are the members of one object; anything else is replaced like unparsable text.
                if (config->root != nullptr && !cJSON_IsObject(config->root)) {
                    cJSON_Delete(config->root);
                    config->root = nullptr;
                }
                if (config->root == nullptr) {
                    start_empty(config);
                    status = JsonConfigStatusMissing;
                }
            }
            // The cJSON tree holds its own copies of names and strings, so the text can go.
            kelo_free(text);
        }
    }
    storage_file_free(file);  // closes it
    close_storage();
    return status;
}

JsonConfigStatus json_config_read_int(JsonConfig* config, const char* key, int* val, const int* val_default) {
    check_opened(config, key, val);
    const cJSON* item = cJSON_GetObjectItem(config->root, key);
    // An absent key and a member that is not a number take the same path below. Without a default,
    // `*val` is left untouched.
    if (cJSON_IsNumber(item)) {
        *val = item->valueint;
        return JsonConfigStatusOk;
    }
    if (val_default != nullptr) {
        // This also deletes a member of the wrong type, so `item` must not be used afterwards. The
        // string "5" with a default of 50 becomes the number 50.
        replace_member(config, key, cJSON_CreateNumber(*val_default));
        *val = *val_default;
    }
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_read_bool(JsonConfig* config, const char* key, bool* val, const bool* val_default) {
    check_opened(config, key, val);
    const cJSON* item = cJSON_GetObjectItem(config->root, key);
    // Only JSON true and false count; a number such as 1 is treated as missing.
    if (cJSON_IsBool(item)) {
        *val = cJSON_IsTrue(item);
        return JsonConfigStatusOk;
    }
    if (val_default != nullptr) {
        replace_member(config, key, cJSON_CreateBool(*val_default));
        *val = *val_default;
    }
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_write_int(JsonConfig* config, const char* key, int val) {
    // The address of the local only satisfies the shared null check.
    check_opened(config, key, &val);
    replace_member(config, key, cJSON_CreateNumber(val));
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_write_bool(JsonConfig* config, const char* key, bool val) {
    check_opened(config, key, &val);
    replace_member(config, key, cJSON_CreateBool(val));
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_free(JsonConfig* config) {
    kelo_check(config != nullptr);
    JsonConfigStatus status = JsonConfigStatusOk;
    // A failed open leaves no tree, and then nothing is written over the file.
    if (config->write_pending && config->root != nullptr) {
        Storage* storage = open_storage();
        File* file = storage_file_alloc(storage);
        // Creating the file anew drops the old content, so a shorter text leaves no old tail
        // behind.
        if (!storage_file_open(file, config->file_path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
            status = JsonConfigStatusError;
        } else {
            char* text = cJSON_Print(config->root);
            const size_t length = text != nullptr ? strlen(text) : 0;
            if (text == nullptr || storage_file_write(file, text, length) != length) status = JsonConfigStatusError;
            // Closed explicitly so that a failure at this point reaches the caller.
            if (!storage_file_close(file)) status = JsonConfigStatusError;
            if (text != nullptr) cJSON_free(text);
        }
        storage_file_free(file);
        close_storage();
    }
    kelo_free(config->file_path);
    cJSON_Delete(config->root);
    kelo_free(config);
    return status;
}

JsonConfigStatus json_config_read_single_int(char* file_path, char* key, int* val, int* val_default) {
    JsonConfig* config = json_config_alloc();
    JsonConfigStatus status = json_config_open(config, file_path);
    // Reading is possible only with a tree, so the error case hands out the default directly.
    if (status != JsonConfigStatusError) {
        status = json_config_read_int(config, key, val, val_default);
    } else if (val_default != nullptr && val != nullptr) {
        *val = *val_default;
    }
    json_config_free(config);
    return status;
}

JsonConfigStatus json_config_write_single_int(char* file_path, char* key, int val) {
    JsonConfig* config = json_config_alloc();
    if (json_config_open(config, file_path) == JsonConfigStatusError) {
        json_config_free(config);
        return JsonConfigStatusError;
    }
    json_config_write_int(config, key, val);
    // The file is written inside the free, so its status is the result of the whole write.
    return json_config_free(config);
}
