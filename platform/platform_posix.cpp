// POSIX: the shared object's destructor stands in for the process detach.
#include "platform.h"

#include "nvrmsnt64n.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int in_unload_hook;

char platform_path_separator() { return '/'; }

int platform_create_exclusive(const char *name)
{
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return -1;
    close(fd);
    return 0;
}

int platform_remove_file(const char *name)
{
    // unlink, not remove: remove would take away an empty directory too.
    return unlink(name) == 0 ? 0 : -1;
}

void platform_sleep_ms(uint32_t milliseconds)
{
    struct timespec left;
    left.tv_sec = milliseconds / 1000;
    left.tv_nsec = (long)(milliseconds % 1000) * 1000000L;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

int platform_seek_forward(FILE *stream, uint64_t distance)
{
    if (distance > (uint64_t)INT64_MAX)
        return -1;
    return fseeko(stream, (off_t)distance, SEEK_CUR) == 0 ? 0 : -1;
}

int platform_seek_to(FILE *stream, uint64_t offset)
{
    if (offset > (uint64_t)INT64_MAX)
        return -1;
    return fseeko(stream, (off_t)offset, SEEK_SET) == 0 ? 0 : -1;
}

int platform_seek_to_end(FILE *stream) { return fseeko(stream, 0, SEEK_END) == 0 ? 0 : -1; }

int64_t platform_stream_file_size(FILE *stream)
{
    struct stat status;
    if (fstat(fileno(stream), &status) != 0)
        return -1;
    return (int64_t)status.st_size;
}

int platform_truncate_stream_file(FILE *stream, uint64_t length)
{
    if (length > (uint64_t)INT64_MAX)
        return -1;
    return ftruncate(fileno(stream), (off_t)length) == 0 ? 0 : -1;
}

int platform_read_byte(FILE *stream) { return getc_unlocked(stream); }

bool platform_stream_is_regular_file(FILE *stream)
{
    struct stat status;
    return fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
}

bool platform_lock_error_is_final(int error_number)
{
    switch (error_number) {
    case ENOENT:
    case EACCES:
    case EINVAL:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EROFS:
        return true;
    default:
        return false;
    }
}

bool platform_open_error_means_absent(int error_number)
{
    return error_number == ENOENT || error_number == ENOTDIR || error_number == ENAMETOOLONG ||
           error_number == ELOOP;
}

void platform_exit(int status)
{
    if (in_unload_hook) {
        // exit() is already running (or dlclose is unmapping us): a second
        // exit() is undefined, so end here once the streams are written out.
        fflush(nullptr);
        _exit(status);
    }
    exit(status);
}

#ifdef NVR_SHARED_LIBRARY
__attribute__((destructor)) static void unload_hook()
{
    in_unload_hook = 1;
    nvr_append_all();
    in_unload_hook = 0;
}
#endif

bool platform_local_time(time_t when, struct tm *local)
{
    // localtime_r, unlike localtime, reads the zone settings only once.
    return localtime_r(&when, local) != nullptr;
}
