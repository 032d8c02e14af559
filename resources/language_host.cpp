// The host tool runs the engine in English: it has no file resources to choose from.
#include "resources/language.h"
#include "core/run_state.h"

void select_language(const char*) {
    state.language = LANGUAGE_ENGLISH;
    state.language_pack = nullptr;
}

const char* publisher_texts(DWORD* length) {
    *length = 0;
    return nullptr;
}
