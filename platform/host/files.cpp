// Files, folders, drives and file times over POSIX.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>
#include "platform/host/host_internal.h"
#include "platform/host_ui.h"

namespace {

struct Drive {
    std::string folder;
    std::string label;
    UINT type;
};

// Files opened for reading only are read in blocks of this size: the engine reads 2048 bytes
// at a time, and one system call per portion costs more than the copy.
const UINT READ_AHEAD = 65536;
// Files created for output gather the engine's 2048-byte portions into writes of this size: a
// system call per portion costs more than the copy. What is gathered goes out before any other
// use of the handle (read, move, time stamp, close); a failure there fails that call, and one
// found while stamping the time is reported by the close.
const UINT WRITE_BEHIND = 65536;

struct OpenFile {
    int fd;  // -1 for a discarding handle and for a served one
    // A served file (host_serve_file): its bytes and the handle's position in them.
    const uint8_t* served = nullptr;
    size_t served_size = 0, served_at = 0;
    // The descriptor of a file served from its owner's descriptor: shared with the owner and
    // other handles, so read at this handle's own position and never closed here.
    bool borrowed = false;
    // The read-ahead block (none for other files): the handle's position is the descriptor's,
    // descriptor_at, less the bytes of the block not yet handed out.
    std::unique_ptr<char[]> block;
    UINT block_at = 0, block_length = 0;
    off_t descriptor_at = 0;
    // The write-behind block (created files only): the handle's position is the descriptor's
    // plus the bytes gathered.
    std::unique_ptr<char[]> gathered;
    UINT gathered_length = 0;
    bool deferred_write_failed = false;
};

std::map<char, Drive> drives;
std::map<HFILE, OpenFile> files;
// Files served from memory or from their owner's descriptor (-1: from memory), by their host
// paths.
struct Served {
    const uint8_t* data;
    size_t size;
    int descriptor;
};
std::map<std::string, Served> served_files;
// Volumes a test made up, by their host folders: what sys_volume_space reports for a folder
// inside one instead of what the file system says.
struct MadeUpVolume {
    std::string folder;
    VolumeSpace space;
};
std::vector<MadeUpVolume> made_up_volumes;
HFILE next_handle = 1;
bool discard_output = false;
// Bytes that writes may still put on the made-up full disk; unlimited when negative.
int64_t room_left = -1;
uintptr_t next_find = 0x4000;
DWORD last_error = 0;

// Folder listings in progress: the folder's host path and its open stream.
struct Listing {
    std::string folder;
    DIR* stream;
};
std::map<uintptr_t, Listing> listings;

DWORD error_from_errno(int e) {
    switch (e) {
    case EEXIST:
    case ENOTEMPTY:
        return ERROR_ALREADY_EXISTS;
    case ENOENT:
        return ERROR_PATH_NOT_FOUND;
    default:
        return ERROR_ACCESS_DENIED;
    }
}

// Attributes as a listing reports them: a symbolic link is a reparse point (a folder one when it
// points to a folder) and is not followed otherwise.
DWORD listed_attributes(const std::string& path, const struct stat& st) {
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        bool folder = stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
        return FILE_ATTRIBUTE_REPARSE_POINT | (folder ? FILE_ATTRIBUTE_DIRECTORY : 0);
    }
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    return (st.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

// The listing's next entry into `data`; false at its end.
bool next_listed(Listing& listing, WIN32_FIND_DATAA* data) {
    while (dirent* entry = readdir(listing.stream)) {
        std::string path = listing.folder + "/" + entry->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;  // gone in the meantime
        *data = WIN32_FIND_DATAA{};
        data->dwFileAttributes = listed_attributes(path, st);
        data->nFileSizeLow = (DWORD)st.st_size;
        data->nFileSizeHigh = (DWORD)((uint64_t)st.st_size >> 32);
        size_t n = std::strlen(entry->d_name);
        if (n > MAX_PATH - 1) n = MAX_PATH - 1;
        std::memcpy(data->cFileName, entry->d_name, n);
        data->cFileName[n] = 0;
        return true;
    }
    return false;
}

const Drive* drive_of(const char* path) {
    if (!path || !path[0] || path[1] != ':') return nullptr;
    auto it = drives.find((char)std::toupper((unsigned char)path[0]));
    return it == drives.end() ? nullptr : &it->second;
}

enum Buffering { UNBUFFERED, READ_AHEAD_BLOCK, WRITE_BEHIND_BLOCK };

HFILE add_file(int fd, Buffering buffering = UNBUFFERED) {
    // Handles grow monotonically and skip 0 (closed) and -1 (error) on wrap.
    if (next_handle <= 0) next_handle = 1;
    HFILE h = next_handle++;
    OpenFile& f = files[h];
    f.fd = fd;
    if (buffering == READ_AHEAD_BLOCK) f.block.reset(new char[READ_AHEAD]);
    if (buffering == WRITE_BEHIND_BLOCK) f.gathered.reset(new char[WRITE_BEHIND]);
    return h;
}

OpenFile* find_file(HFILE h) {
    auto it = files.find(h);
    return it == files.end() ? nullptr : &it->second;
}

// A read from the descriptor at the handle's position.
ssize_t read_here(OpenFile& f, char* buffer, size_t count) {
    return f.borrowed ? pread(f.fd, buffer, count, f.descriptor_at) : read(f.fd, buffer, count);
}

// Reads count bytes straight from the descriptor until the end of the file: -1 on an error.
ssize_t read_fully(OpenFile& f, char* buffer, UINT count) {
    UINT done = 0;
    while (done < count) {
        ssize_t n = read_here(f, buffer + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += (UINT)n;
        f.descriptor_at += n;
    }
    return done;
}

// A failed write's error as Windows reports it: a full disk is told apart.
void note_write_error(int e) {
    last_error = e == ENOSPC || e == EDQUOT ? ERROR_DISK_FULL : ERROR_ACCESS_DENIED;
}

// Writes count bytes straight to the descriptor: false on an error.
bool write_fully(OpenFile& f, const char* buffer, UINT count) {
    UINT done = 0;
    while (done < count) {
        if (room_left >= 0 && room_left < (int64_t)(count - done)) {
            note_write_error(ENOSPC);
            return false;
        }
        ssize_t n = write(f.fd, buffer + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            note_write_error(errno);
            return false;
        }
        done += (UINT)n;
        f.descriptor_at += n;
        if (room_left >= 0) room_left -= n;
    }
    return true;
}

// Sends what the write-behind block gathered to the descriptor: false on an error.
bool write_gathered(OpenFile& f) {
    UINT length = f.gathered_length;
    f.gathered_length = 0;
    return length == 0 || write_fully(f, f.gathered.get(), length);
}

// Gives the descriptor the handle's position again and forgets the block.
void drop_block(OpenFile& f) {
    if (f.block_at == f.block_length) return;
    off_t at = f.descriptor_at - (f.block_length - f.block_at);
    if (f.borrowed || lseek(f.fd, at, SEEK_SET) == at) f.descriptor_at = at;
    f.block_at = f.block_length = 0;
}

// 100 ns ticks between 1601-01-01 and 1970-01-01.
const uint64_t EPOCH_DIFF = 116444736000000000ULL;

timespec to_timespec(const FILETIME* ft) {
    uint64_t t = ((uint64_t)ft->dwHighDateTime << 32) | ft->dwLowDateTime;
    int64_t rel = (int64_t)(t - EPOCH_DIFF);
    timespec ts;
    int64_t sec = rel / 10000000, rem = rel % 10000000;
    if (rem < 0) { rem += 10000000; --sec; }
    ts.tv_sec = (time_t)sec;
    ts.tv_nsec = (long)rem * 100;
    return ts;
}

FILETIME from_timespec(const timespec& ts) {
    uint64_t t = (uint64_t)((int64_t)ts.tv_sec * 10000000 + ts.tv_nsec / 100) + EPOCH_DIFF;
    return FILETIME{(DWORD)t, (DWORD)(t >> 32)};
}

}  // namespace

std::string host_path(const char* path) {
    if (!path) return std::string();
    std::string out;
    const char* rest = path;
    if (const Drive* d = drive_of(path)) {
        out = d->folder;
        rest = path + 2;
        if (*rest && *rest != '\\' && *rest != '/') out += '/';
    }
    for (; *rest; ++rest) out += (*rest == '\\') ? '/' : *rest;
    return out;
}

void host_reset_files() {
    drives.clear();
    made_up_volumes.clear();
    served_files.clear();
    discard_output = false;
    room_left = -1;
    last_error = 0;
    for (auto& l : listings) closedir(l.second.stream);
    listings.clear();
    // Handles a test left open are closed so that descriptors do not pile up; their numbers
    // are never handed out again.
    for (auto& f : files) {
        if (f.second.fd < 0 || f.second.borrowed) continue;
        if (f.second.gathered) write_gathered(f.second);
        close(f.second.fd);
    }
    files.clear();
}

void host_map_drive(char letter, const std::string& folder, const std::string& label, UINT type) {
    drives[(char)std::toupper((unsigned char)letter)] = Drive{folder, label, type};
}

void host_set_discard_output(bool discard) { discard_output = discard; }

void host_set_room_left(int64_t bytes) { room_left = bytes; }

void host_set_volume_space(const std::string& folder, uint64_t available, DWORD cluster,
                           bool fat) {
    made_up_volumes.push_back(MadeUpVolume{folder, VolumeSpace{available, cluster, fat}});
}

bool host_volume_space(const char* folder, VolumeSpace* space) {
    // Output that is never written takes no room.
    if (discard_output) {
        *space = VolumeSpace{UINT64_MAX, 1, false};
        return true;
    }
    std::string p = host_path(folder);
    for (auto it = made_up_volumes.rbegin(); it != made_up_volumes.rend(); ++it) {
        const std::string& v = it->folder;
        if (p.compare(0, v.size(), v) == 0 && (p.size() == v.size() || p[v.size()] == '/')) {
            *space = it->space;
            return true;
        }
    }
    struct statvfs vfs;
    struct statfs fs;
    if (statvfs(p.c_str(), &vfs) != 0 || statfs(p.c_str(), &fs) != 0) return false;
    const long MSDOS_MAGIC = 0x4d44;  // vfat and msdos
    *space = VolumeSpace{(uint64_t)vfs.f_bavail * vfs.f_frsize, (DWORD)vfs.f_bsize,
                         fs.f_type == MSDOS_MAGIC};
    return true;
}

void host_serve_file(const char* path, const uint8_t* data, size_t size) {
    served_files[host_path(path)] = Served{data, size, -1};
}

void host_serve_file(const char* path, int descriptor) {
    served_files[host_path(path)] = Served{nullptr, 0, descriptor};
}

void host_stop_serving() { served_files.clear(); }

HFILE _lopen(LPCSTR path, int mode) {
    int flags = (mode & 3) == OF_WRITE ? O_WRONLY : (mode & 3) == OF_READWRITE ? O_RDWR : O_RDONLY;
    std::string p = host_path(path);
    auto served = served_files.find(p);
    if (served != served_files.end()) {
        if ((mode & 3) != OF_READ) return HFILE_ERROR;
        const Served& from = served->second;
        HFILE h = add_file(from.descriptor, from.descriptor >= 0 ? READ_AHEAD_BLOCK : UNBUFFERED);
        files[h].borrowed = from.descriptor >= 0;
        files[h].served = from.data;
        files[h].served_size = from.size;
        return h;
    }
    int fd = open(p.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return HFILE_ERROR;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return HFILE_ERROR;
    }
    return add_file(fd, (mode & 3) == OF_READ ? READ_AHEAD_BLOCK : UNBUFFERED);
}

HFILE host_open_append(const char* path) {
    int fd = open(host_path(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    return fd < 0 ? HFILE_ERROR : add_file(fd);
}

HFILE _lcreat(LPCSTR path, int attribute) { return host_create_file(path, false); }

HFILE host_create_file(const char* path, bool only_new) {
    if (discard_output) return add_file(-1);
    std::string p = host_path(path);
    int fd = open(p.c_str(), O_RDWR | O_CREAT | (only_new ? O_EXCL : O_TRUNC) | O_CLOEXEC, 0666);
    if (fd < 0) {
        last_error = errno == EEXIST ? ERROR_FILE_EXISTS : error_from_errno(errno);
        return HFILE_ERROR;
    }
    return add_file(fd, WRITE_BEHIND_BLOCK);
}

UINT _lread(HFILE file, void* buffer, UINT count) {
    OpenFile* f = find_file(file);
    if (!f) return (UINT)HFILE_ERROR;
    if (f->served) {
        size_t take = f->served_at < f->served_size ? f->served_size - f->served_at : 0;
        if (take > count) take = count;
        std::memcpy(buffer, f->served + f->served_at, take);
        f->served_at += take;
        return (UINT)take;
    }
    if (f->fd < 0) return 0;
    if (f->gathered && !write_gathered(*f)) return (UINT)HFILE_ERROR;
    char* out = static_cast<char*>(buffer);
    UINT done = 0;
    while (f->block && done < count) {
        if (f->block_at == f->block_length) {
            if (count - done >= READ_AHEAD) break;
            ssize_t n;
            do n = read_here(*f, f->block.get(), READ_AHEAD);
            while (n < 0 && errno == EINTR);
            // A failed block read leaves the rest to a read of exactly what was asked for, so
            // an error is this call's as it would be without the block.
            if (n < 0) break;
            f->descriptor_at += n;
            f->block_at = 0;
            f->block_length = (UINT)n;
            if (n == 0) return done;  // end of file
        }
        UINT take = f->block_length - f->block_at;
        if (take > count - done) take = count - done;
        std::memcpy(out + done, f->block.get() + f->block_at, take);
        f->block_at += take;
        done += take;
    }
    if (done == count) return done;
    ssize_t rest = read_fully(*f, out + done, count - done);
    return rest < 0 ? (UINT)HFILE_ERROR : done + (UINT)rest;
}

UINT _lwrite(HFILE file, LPCSTR buffer, UINT count) {
    OpenFile* f = find_file(file);
    if (!f || f->served || f->borrowed) return (UINT)HFILE_ERROR;
    if (f->fd < 0) return count;
    drop_block(*f);
    if (f->gathered) {
        // What does not fit behind the bytes gathered sends them first; what then fits waits.
        if (count > WRITE_BEHIND - f->gathered_length && !write_gathered(*f))
            return (UINT)HFILE_ERROR;
        // A write as large as the block goes out as it is: no copy.
        if (count < WRITE_BEHIND && count <= WRITE_BEHIND - f->gathered_length) {
            std::memcpy(f->gathered.get() + f->gathered_length, buffer, count);
            f->gathered_length += count;
            return count;
        }
    }
    return write_fully(*f, buffer, count) ? count : (UINT)HFILE_ERROR;
}

int64_t host_seek(HFILE file, int64_t offset, int origin) {
    OpenFile* f = find_file(file);
    if (!f) return -1;
    if (f->served) {
        int64_t base = origin == FILE_CURRENT ? (int64_t)f->served_at
                       : origin == FILE_END   ? (int64_t)f->served_size
                                              : 0;
        int64_t target = base + offset;
        if (target < 0) return -1;
        f->served_at = (size_t)target;
        return target;
    }
    if (f->fd < 0) return 0;
    if (f->gathered && !write_gathered(*f)) return -1;
    if (f->block_at != f->block_length && origin != FILE_END) {
        // A move inside the block needs no system call.
        off_t block_start = f->descriptor_at - f->block_length;
        off_t target = origin == FILE_CURRENT ? block_start + f->block_at + offset : offset;
        if (target >= block_start && target <= f->descriptor_at) {
            f->block_at = (UINT)(target - block_start);
            return target;
        }
    }
    drop_block(*f);
    int whence = origin == FILE_CURRENT ? SEEK_CUR : origin == FILE_END ? SEEK_END : SEEK_SET;
    off_t pos = -1;
    struct stat st;
    if (!f->borrowed)
        pos = lseek(f->fd, (off_t)offset, whence);
    else if (whence != SEEK_END)
        pos = (whence == SEEK_CUR ? f->descriptor_at : 0) + offset;
    else if (fstat(f->fd, &st) == 0)
        pos = st.st_size + offset;
    if (pos < 0) return -1;
    f->descriptor_at = pos;
    return pos;
}

LONG _llseek(HFILE file, LONG offset, int origin) {
    int64_t pos = host_seek(file, offset, origin);
    return pos < 0 || pos > 0x7FFFFFFF ? -1 : (LONG)pos;
}

HFILE _lclose(HFILE file) {
    auto it = files.find(file);
    if (it == files.end()) return HFILE_ERROR;
    OpenFile& f = it->second;
    bool written = true;
    if (f.fd >= 0 && !f.borrowed) {
        if (f.gathered) written = write_gathered(f) && !f.deferred_write_failed;
        if (close(f.fd) != 0 && errno != EINTR) {
            note_write_error(errno);
            written = false;
        }
    }
    files.erase(it);
    return written ? 0 : HFILE_ERROR;
}

HANDLE FindFirstFileA(LPCSTR path, WIN32_FIND_DATAA* data) {
    std::string p = host_path(path);
    if (p.size() >= 2 && p.compare(p.size() - 2, 2, "/*") == 0) {
        Listing listing{p.substr(0, p.size() - 2), nullptr};
        listing.stream = opendir(listing.folder.c_str());
        if (!listing.stream) return INVALID_HANDLE_VALUE;
        if (!next_listed(listing, data)) {
            closedir(listing.stream);
            return INVALID_HANDLE_VALUE;
        }
        next_find += 16;
        listings[next_find] = listing;
        return (HANDLE)next_find;
    }
    // Windows finds nothing for a path that ends in a separator, folder or not.
    struct stat st;
    if (p.empty() || p.back() == '/' || stat(p.c_str(), &st) != 0) return INVALID_HANDLE_VALUE;
    *data = WIN32_FIND_DATAA{};
    data->dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    data->nFileSizeLow = (DWORD)st.st_size;
    data->nFileSizeHigh = (DWORD)((uint64_t)st.st_size >> 32);
    data->ftLastWriteTime = from_timespec(st.st_mtim);
    data->ftLastAccessTime = from_timespec(st.st_atim);
    data->ftCreationTime = data->ftLastWriteTime;
    // The name as given: the text after the last separator of the caller's path.
    std::string name(path);
    size_t cut = name.find_last_of("\\/:");
    if (cut != std::string::npos) name = name.substr(cut + 1);
    size_t n = name.size() < MAX_PATH - 1 ? name.size() : MAX_PATH - 1;
    name.copy(data->cFileName, n);
    data->cFileName[n] = 0;
    next_find += 16;
    return (HANDLE)next_find;
}

BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data) {
    auto it = listings.find((uintptr_t)find);
    return it != listings.end() && next_listed(it->second, data);
}

BOOL FindClose(HANDLE find) {
    auto it = listings.find((uintptr_t)find);
    if (it != listings.end()) {
        closedir(it->second.stream);
        listings.erase(it);
    }
    return find != INVALID_HANDLE_VALUE && find != nullptr;
}

BOOL CreateDirectoryA(LPCSTR path, void* security) {
    if (discard_output) return TRUE;
    std::string p = host_path(path);
    if (mkdir(p.c_str(), 0777) == 0) return TRUE;
    last_error = error_from_errno(errno);
    return FALSE;
}

BOOL RemoveDirectoryA(LPCSTR path) {
    std::string p = host_path(path);
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) {
        last_error = error_from_errno(errno);
        return FALSE;
    }
    // A link to a folder goes as the link; Windows removes a folder link the same way.
    int result = S_ISLNK(st.st_mode) ? ((listed_attributes(p, st) & FILE_ATTRIBUTE_DIRECTORY)
                                            ? unlink(p.c_str())
                                            : (errno = ENOTDIR, -1))
                                     : rmdir(p.c_str());
    if (result == 0) return TRUE;
    last_error = error_from_errno(errno);
    return FALSE;
}

BOOL DeleteFileA(LPCSTR path) {
    std::string p = host_path(path);
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) {
        last_error = error_from_errno(errno);
        return FALSE;
    }
    // Windows refuses folders and read-only files here.
    if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR))) {
        last_error = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    if (unlink(p.c_str()) == 0) return TRUE;
    last_error = error_from_errno(errno);
    return FALSE;
}

BOOL SetFileAttributesA(LPCSTR path, DWORD attributes) {
    std::string p = host_path(path);
    struct stat st;
    if (stat(p.c_str(), &st) != 0) return FALSE;
    mode_t mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (st.st_mode & ~(mode_t)0222)
                                                         : (st.st_mode | S_IWUSR);
    return chmod(p.c_str(), mode) == 0;
}

DWORD GetLastError() { return last_error; }

UINT GetDriveTypeA(LPCSTR root) {
    const Drive* d = drive_of(root);
    return d ? d->type : DRIVE_NO_ROOT_DIR;
}

BOOL GetVolumeInformationA(LPCSTR root, LPSTR name, DWORD name_size, DWORD* serial,
                           DWORD* max_component, DWORD* flags, LPSTR fs_name, DWORD fs_name_size) {
    const Drive* d = drive_of(root);
    if (!d) return FALSE;
    if (name && name_size) {
        size_t n = d->label.size() < name_size - 1 ? d->label.size() : name_size - 1;
        d->label.copy(name, n);
        name[n] = 0;
    }
    if (serial) *serial = 0x4B535458;
    if (max_component) *max_component = 255;
    if (flags) *flags = 0;
    if (fs_name && fs_name_size) {
        std::string fs = "FAT";
        size_t n = fs.size() < fs_name_size - 1 ? fs.size() : fs_name_size - 1;
        fs.copy(fs_name, n);
        fs_name[n] = 0;
    }
    return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access,
                 const FILETIME* write) {
    OpenFile* f = find_file((HFILE)(intptr_t)file);
    if (!f) return FALSE;
    if (f->fd < 0) return TRUE;
    // Written first, or the write would move the time again.
    if (f->gathered && !write_gathered(*f)) f->deferred_write_failed = true;
    timespec ts[2];
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_nsec = UTIME_OMIT;
    if (access) ts[0] = to_timespec(access);
    if (write) ts[1] = to_timespec(write);
    return futimens(f->fd, ts) == 0;
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return 0;
    DWORD len = (DWORD)std::string(cwd).size();
    if (!buffer || size <= len) return len + 1;  // room needed, with the NUL
    std::string(cwd).copy(buffer, len);
    buffer[len] = 0;
    return len;
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
    std::string p = host_path(path);
    return chdir(p.c_str()) == 0;
}
