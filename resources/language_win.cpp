// The file's language packs and the user's languages, from Windows.
#include "resources/language.h"
#include "core/run_state.h"
#include "resource_area.h"

namespace {

LPCWSTR const RCDATA_TYPE = MAKEINTRESOURCEW(10);  // RT_RCDATA

// A resource of the running file, mapped with it; none when it is missing or empty.
const BYTE* file_resource(WORD name, WORD language, DWORD* size) {
    // Each step needs the one before it. A resource of size zero counts as missing, so callers
    // test only the pointer.
    HRSRC found = FindResourceExW(state.instance, RCDATA_TYPE, MAKEINTRESOURCEW(name), language);
    HGLOBAL loaded = found ? LoadResource(state.instance, found) : nullptr;
    const BYTE* data = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    *size = data ? SizeofResource(state.instance, found) : 0;
    return *size ? data : nullptr;
}

// Called once for each language of the pack resource. Returning TRUE keeps the enumeration going,
// and a pack that add_language refuses is passed over.
BOOL CALLBACK found_pack(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR list) {
    DWORD size;
    const BYTE* pack = file_resource(LANGUAGE_PACK_RESOURCE, language, &size);
    if (pack) add_language(reinterpret_cast<Languages*>(list), language, pack, size);
    return TRUE;
}

enum : ULONG { PREFERENCE_UNITS = 256 };

// The user's preferred UI languages, most wanted first: GetUserPreferredUILanguages (Vista
// on) lists them as hexadecimal LANGIDs; before it there is only GetUserDefaultUILanguage.
int user_languages(WORD* out, int most) {
    // Both functions are looked up by name, so the stub still loads where
    // GetUserPreferredUILanguages does not exist.
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel) return 0;
    typedef BOOL(WINAPI * Preferred)(DWORD, ULONG*, WCHAR*, ULONG*);
    typedef WORD(WINAPI * Default)();
    FARPROC preferred = GetProcAddress(kernel, "GetUserPreferredUILanguages");
    WCHAR list[PREFERENCE_UNITS];
    ULONG count = 0, units = PREFERENCE_UNITS;
    int found = 0;
    if (preferred && reinterpret_cast<Preferred>(reinterpret_cast<void*>(preferred))(
                         MUI_LANGUAGE_ID, &count, list, &units)) {
        // The list holds NUL-ended texts, ended by an empty one. The inner loop stops on each NUL,
        // and the outer ++p steps past it.
        for (const WCHAR* p = list; *p && found < most && p < list + PREFERENCE_UNITS; ++p) {
            WORD id = 0;
            // Digits are read as hexadecimal without a check: "0407" gives 0x0407, and (*p | 0x20)
            // folds 'A' to 'F' to lower case.
            for (; *p; ++p) id = (WORD)(id * 16 + (*p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10));
            out[found++] = id;
        }
        // A call that succeeds yet lists nothing falls back to the single default language.
        if (found) return found;
    }
    FARPROC user_default = GetProcAddress(kernel, "GetUserDefaultUILanguage");
    if (!user_default) return 0;
    out[0] = reinterpret_cast<Default>(reinterpret_cast<void*>(user_default))();
    return 1;
}

}  // namespace

void select_language(const char* switch_text) {
    Languages list;
    // English sits at index 0 with no pack, so the loop below always finds the language
    // choose_language returns. For English, the null pack sends load_resources to the stub's own
    // English.
    list.count = 1;
    list.id[0] = LANGUAGE_ENGLISH;
    list.pack[0] = nullptr;
    list.pack_size[0] = 0;
    EnumResourceLanguagesW(state.instance, RCDATA_TYPE, MAKEINTRESOURCEW(LANGUAGE_PACK_RESOURCE),
                           found_pack, reinterpret_cast<LONG_PTR>(&list));

    DWORD size;
    // The publisher's LANGID is stored language neutral (0) as two little-endian bytes. A shorter
    // resource counts as none.
    const BYTE* fixed = file_resource(PUBLISHER_LANGUAGE_RESOURCE, 0, &size);
    WORD user[8];
    int user_count = user_languages(user, 8);
    WORD chosen = choose_language(&list, language_of_switch(&list, switch_text),
                                  fixed && size >= 2 ? (WORD)le16(fixed) : 0, user, user_count);
    state.language = chosen;
    for (int i = 0; i < list.count; ++i) {
        if (list.id[i] == chosen) {
            state.language_pack = list.pack[i];
            state.language_pack_size = list.pack_size[i];
            break;
        }
    }
}

const char* publisher_texts(DWORD* length) {
    return reinterpret_cast<const char*>(
        file_resource(PUBLISHER_TEXTS_RESOURCE, state.language, length));
}
