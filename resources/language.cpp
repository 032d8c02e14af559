/*
 * Picks the language the stub speaks from those the file carries. A pack joins the list only when
 * its header has this stub's format. A wanted LANGID is matched exactly, else by its primary
 * language. A /LANG= text is read either as a number or as a tag compared with the packs' tags.
 * The switch, the publisher's choice and the user's languages are tried in that order, and English
 * is the result when none of them matches.
 */
#include "resources/language.h"
#include "resource_area.h"

namespace {

// The low ten bits of a LANGID are its primary language: 0x0407 and 0x0807 both give 0x07.
WORD primary(WORD id) { return id & 0x3FF; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c + 0x20) : c; }

// The pack's tag and text agree up to length (any case); a tag ends at its NUL or its field.
bool same_tag(const BYTE* tag, const char* text, size_t length, bool whole) {
    size_t i = 0;
    for (; i < length; ++i)
        if (i >= PACK_TAG_BYTES || lower((char)tag[i]) != lower(text[i])) return false;
    // A tag that fills all PACK_TAG_BYTES has no NUL. With whole false, the text "pt" matches the
    // tag "pt-BR" at its '-', but not the tag "ptx".
    if (i == PACK_TAG_BYTES || !tag[i]) return true;
    return !whole && tag[i] == '-';
}

}  // namespace

bool add_language(Languages* list, WORD id, const BYTE* pack, DWORD size) {
    if (list->count >= MOST_LANGUAGES || size <= PACK_HEADER || le16(pack) != PACK_FORMAT ||
        le16(pack + 2) != LANGUAGE_ENTRIES)
        return false;
    list->id[list->count] = id;
    list->pack[list->count] = pack;
    list->pack_size[list->count] = size;
    ++list->count;
    return true;
}

WORD match_language(const Languages* list, WORD wanted) {
    if (!wanted) return 0;
    for (int i = 0; i < list->count; ++i)
        if (list->id[i] == wanted) return wanted;
    for (int i = 0; i < list->count; ++i)
        if (primary(list->id[i]) == primary(wanted)) return list->id[i];
    return 0;
}

WORD language_of_switch(const Languages* list, const char* text) {
    size_t length = 0;
    while (text[length] && text[length] != ' ') ++length;
    if (text[0] >= '0' && text[0] <= '9') {
        bool hex = text[0] == '0' && lower(text[1]) == 'x';
        DWORD value = 0;
        for (size_t i = hex ? 2 : 0; i < length; ++i) {
            char c = lower(text[i]);
            DWORD digit = c >= '0' && c <= '9' ? (DWORD)(c - '0')
                          : hex && c >= 'a' && c <= 'f' ? (DWORD)(c - 'a' + 10)
                                                        : 16;
            // A character that is not a digit gives 16, which neither base accepts. Stopping once
            // value exceeds 0xFFFF keeps the DWORD from overflowing. Both "1031" and "0x0407" give
            // 0x0407, and the number is not checked against the list here.
            if (digit >= (hex ? 16u : 10u) || value > 0xFFFF) return 0;
            value = value * (hex ? 16 : 10) + digit;
        }
        return value <= 0xFFFF ? (WORD)value : 0;
    }
    // English has no pack: its tag is known here.
    static const BYTE ENGLISH_TAG[PACK_TAG_BYTES] = {'e', 'n'};
    size_t language_part = 0;
    while (language_part < length && text[language_part] != '-') ++language_part;
    // Pass 0 wants the whole tag; pass 1 wants only the part before '-'. So "pt-PT" fails pass 0
    // and then finds "pt-BR" in pass 1.
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < list->count; ++i) {
            const BYTE* tag = list->pack[i] ? list->pack[i] + PACK_TAG_OFFSET : ENGLISH_TAG;
            if (pass == 0 ? same_tag(tag, text, length, true)
                          : same_tag(tag, text, language_part, false))
                return list->id[i];
        }
    }
    return 0;
}

WORD choose_language(const Languages* list, WORD from_switch, WORD publisher, const WORD* user,
                     int user_count) {
    WORD chosen = match_language(list, from_switch);
    if (!chosen) chosen = match_language(list, publisher);
    for (int i = 0; !chosen && i < user_count; ++i) chosen = match_language(list, user[i]);
    return chosen ? chosen : (WORD)LANGUAGE_ENGLISH;
}
