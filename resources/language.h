// Which language the stub speaks. The builder adds a pack for each language to the file's
// resources (RT_RCDATA LANGUAGE_PACK_RESOURCE, tagged with the language's LANGID); English is
// the stub's own. The choice: the /LANG= switch, then the language the publisher fixed, then
// the user's preferred UI languages in their order; for each, the exact language among the
// file's, else one of the same primary language. English when none matches.
#pragma once
#include "platform/win.h"

enum : WORD {
    LANGUAGE_ENGLISH = 0x0409,
    // The file's resources of type RT_RCDATA that the builder writes.
    LANGUAGE_PACK_RESOURCE = 1,       // one per language: the pack (tools/resgen.py)
    PUBLISHER_LANGUAGE_RESOURCE = 2,  // language neutral: the LANGID the publisher fixed
    PUBLISHER_TEXTS_RESOURCE = 3,     // one per language: message, title, information, each
                                      // UTF-8 and NUL-ended; an empty one is not given
};
enum : int {
    MOST_LANGUAGES = 48,     // packs looked at in one file; more are passed over
    LANGUAGE_TAG_SIZE = 16,  // the /LANG= text kept from the command line
    PACK_TAG_OFFSET = 10,    // where a pack's header keeps its tag
    PACK_TAG_BYTES = 10,
};

// The languages of a file: English (no pack) first, then each pack found.
struct Languages {
    int count;
    WORD id[MOST_LANGUAGES];
    const BYTE* pack[MOST_LANGUAGES];
    DWORD pack_size[MOST_LANGUAGES];
};

// Adds a pack; false when the list is full or the pack's header is not of this stub's format.
bool add_language(Languages* list, WORD id, const BYTE* pack, DWORD size);
// The language of the list for wanted: the same LANGID, else the first of its primary
// language; 0 for none.
WORD match_language(const Languages* list, WORD wanted);
// The LANGID that /LANG=text asks for: a number (1031, 0x0407), or a tag matched against the
// packs' tags (de, pt-BR; any case), else against their primary part (pt-PT finds pt-BR); 0
// when it names nothing the file has.
WORD language_of_switch(const Languages* list, const char* text);
// The whole order; user: the preferred UI languages, most wanted first.
WORD choose_language(const Languages* list, WORD from_switch, WORD publisher, const WORD* user,
                     int user_count);

// Chooses the language from the file's resources and the system, and points the run state at
// its pack (state.language, state.language_pack). switch_text: the text after /LANG=, or "".
void select_language(const char* switch_text);
// The publisher's texts in the chosen language (PUBLISHER_TEXTS_RESOURCE): length bytes, or
// none.
const char* publisher_texts(DWORD* length);
