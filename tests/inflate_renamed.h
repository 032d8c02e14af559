// Builds the decoder once more inside the including translation unit, under other names, so a
// test can run another form of it beside the library's: the includer defines INFLATE_PREFIX
// (and the build option of that form, such as INFLATE_BYTE_AT_A_TIME) before the include.
// The decoder's own helpers stay in the anonymous namespace of the including file, so each
// translation unit can hold one such form.
#define INFLATE_PASTE2(a, b) a##b
#define INFLATE_PASTE(a, b) INFLATE_PASTE2(a, b)
#define INFLATE_RENAMED(name) INFLATE_PASTE(INFLATE_PREFIX, name)
#define inflate_run INFLATE_RENAMED(inflate_run)
#define build_code_table INFLATE_RENAMED(build_code_table)
#define release_code_table INFLATE_RENAMED(release_code_table)
#define decode_block INFLATE_RENAMED(decode_block)
#define copy_stored_block INFLATE_RENAMED(copy_stored_block)
#define decode_fixed_block INFLATE_RENAMED(decode_fixed_block)
#define decode_dynamic_block INFLATE_RENAMED(decode_dynamic_block)
#define decode_symbols INFLATE_RENAMED(decode_symbols)
#define low_bit_masks INFLATE_RENAMED(low_bit_masks)
#define code_length_order INFLATE_RENAMED(code_length_order)
#define length_base INFLATE_RENAMED(length_base)
#define length_extra INFLATE_RENAMED(length_extra)
#define distance_base INFLATE_RENAMED(distance_base)
#define distance_extra INFLATE_RENAMED(distance_extra)
#include "inflate/inflate.cpp"
#undef inflate_run
#undef build_code_table
#undef release_code_table
#undef decode_block
#undef copy_stored_block
#undef decode_fixed_block
#undef decode_dynamic_block
#undef decode_symbols
#undef low_bit_masks
#undef code_length_order
#undef length_base
#undef length_extra
#undef distance_base
#undef distance_extra
#undef INFLATE_RENAMED
#undef INFLATE_PASTE
#undef INFLATE_PASTE2
