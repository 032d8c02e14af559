// The Browse button: the shell's folder browser.
#include "core/run_state.h"
#include "resources/dialog_controls.h"
#include "resources/resources.h"
#include "ui/target_folder.h"

void browse_for_folder(HWND dialog) {
    typedef HRESULT(WINAPI * GetMallocProc)(IMalloc**);
    typedef LPITEMIDLIST(WINAPI * BrowseProc)(LPBROWSEINFOW);
    typedef BOOL(WINAPI * PathProc)(LPCITEMIDLIST, LPWSTR);
    // Nothing happens unless all three shell entry points were found and the shell hands out its
    // allocator.
    if (!state.sh_get_malloc || !state.sh_browse_for_folder || !state.sh_get_path_from_id_list)
        return;

    IMalloc* allocator = nullptr;
    if (reinterpret_cast<GetMallocProc>(state.sh_get_malloc)(&allocator) != S_OK || !allocator)
        return;

    WCHAR display_name[MAX_PATH];
    WCHAR title[PATH_CHARS];
    sys_widen(resource_entry(MSG_BROWSE_TITLE), title, PATH_CHARS);
    BROWSEINFOW info;
    fill_bytes(&info, 0, sizeof info);
    info.hwndOwner = dialog;
    info.pszDisplayName = display_name;
    info.lpszTitle = title;
    // Only file-system folders can be chosen, so the returned item list always has a path to
    // convert.
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS;

    LPITEMIDLIST chosen = reinterpret_cast<BrowseProc>(state.sh_browse_for_folder)(&info);
    if (chosen) {
        // The shell writes at most MAX_PATH characters.
        WCHAR path[MAX_PATH];
        if (reinterpret_cast<PathProc>(state.sh_get_path_from_id_list)(chosen, path)) {
            // The field is updated too, because Unzip reads the folder back from it.
            sys_narrow(path, state.target_folder, PATH_TEXT);
            sys_set_item_text(dialog, FOLDER_FIELD, state.target_folder);
        }
        // The browser's item list belongs to the shell allocator and is freed through it before
        // the allocator itself is released.
        allocator->Free(chosen);
    }
    allocator->Release();
}
