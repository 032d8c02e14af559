// The Browse button: the shell's folder browser.
#include "core/run_state.h"
#include "resources/dialog_controls.h"
#include "resources/resources.h"
#include "ui/target_folder.h"

enum : DWORD { DISPLAY_NAME_SIZE = 512 };

void browse_for_folder(HWND dialog) {
    typedef HRESULT(WINAPI * GetMallocProc)(IMalloc**);
    typedef LPITEMIDLIST(WINAPI * BrowseProc)(LPBROWSEINFOA);
    typedef BOOL(WINAPI * PathProc)(LPCITEMIDLIST, LPSTR);
    if (!state.sh_get_malloc || !state.sh_browse_for_folder || !state.sh_get_path_from_id_list)
        return;

    IMalloc* allocator = nullptr;
    if (reinterpret_cast<GetMallocProc>(state.sh_get_malloc)(&allocator) != S_OK || !allocator)
        return;

    char display_name[DISPLAY_NAME_SIZE];
    BROWSEINFOA info;
    fill_bytes(&info, 0, sizeof info);
    info.hwndOwner = dialog;
    info.pszDisplayName = display_name;
    info.lpszTitle = resource_entry(MSG_BROWSE_TITLE);
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS;

    LPITEMIDLIST chosen = reinterpret_cast<BrowseProc>(state.sh_browse_for_folder)(&info);
    if (chosen) {
        if (reinterpret_cast<PathProc>(state.sh_get_path_from_id_list)(chosen,
                                                                       state.target_folder))
            SetDlgItemTextA(dialog, FOLDER_FIELD, state.target_folder);
        allocator->Free(chosen);
    }
    allocator->Release();
}
