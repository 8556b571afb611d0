// Windows: the DLL entry point, Sleep, and the CRT's low-level file calls.
#include "platform.h"

#include "nvrmsnt64n.h"

#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>

char platform_path_separator() { return '\\'; }

int platform_create_exclusive(const char *name)
{
    int fd = _open(name, _O_WRONLY | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return -1;
    _close(fd);
    return 0;
}

int platform_remove_file(const char *name) { return remove(name) == 0 ? 0 : -1; }

void platform_sleep_ms(uint32_t milliseconds) { Sleep(milliseconds); }

int platform_seek_forward(FILE *stream, uint64_t distance)
{
    if (distance > (uint64_t)INT64_MAX)
        return -1;
    // fseek takes a 32-bit long on Win64.
    return _fseeki64(stream, (__int64)distance, SEEK_CUR) == 0 ? 0 : -1;
}

int platform_seek_to(FILE *stream, uint64_t offset)
{
    if (offset > (uint64_t)INT64_MAX)
        return -1;
    return _fseeki64(stream, (__int64)offset, SEEK_SET) == 0 ? 0 : -1;
}

int platform_seek_to_end(FILE *stream) { return _fseeki64(stream, 0, SEEK_END) == 0 ? 0 : -1; }

int64_t platform_stream_file_size(FILE *stream)
{
    struct _stati64 status;
    if (_fstati64(_fileno(stream), &status) != 0)
        return -1;
    return (int64_t)status.st_size;
}

int platform_truncate_stream_file(FILE *stream, uint64_t length)
{
    if (length > (uint64_t)INT64_MAX)
        return -1;
    errno_t failed = _chsize_s(_fileno(stream), (__int64)length);
    if (failed != 0) {
        errno = failed;
        return -1;
    }
    return 0;
}

int platform_read_byte(FILE *stream) { return _getc_nolock(stream); }

bool platform_stream_is_regular_file(FILE *stream)
{
    struct _stati64 status;
    return _fstati64(_fileno(stream), &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
}

// A missing path, a refused access, a bad name: 2, 13 and 22 in this CRT.
bool platform_lock_error_is_final(int error_number)
{
    return error_number == ENOENT || error_number == EACCES || error_number == EINVAL;
}

// The CRT calls a name with a character Windows refuses (a?b.dat) invalid.
bool platform_open_error_means_absent(int error_number)
{
    return error_number == ENOENT || error_number == ENOTDIR || error_number == ENAMETOOLONG ||
           error_number == EINVAL;
}

void platform_exit(int status)
{
    // exit() from inside the process-detach notification ends the process
    // with this status, both at process end and during FreeLibrary.
    exit(status);
}

#ifdef NVR_SHARED_LIBRARY
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_DETACH)
        nvr_append_all();
    return TRUE;
}
#endif

bool platform_local_time(time_t when, struct tm *local) { return localtime_s(local, &when) == 0; }
