#include "platform.h"

#if defined(_WIN32) && !defined(DIAMOND_PORTABLE)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

void setBinary(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

Source sourceOf(std::FILE* stream)
{
    // _lseek's result is undefined on a pipe or a console, so ask the handle.
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
        return Source::file;
    case FILE_TYPE_CHAR:
        return _isatty(_fileno(stream)) != 0 ? Source::terminal : Source::stream;
    default:
        return Source::stream;
    }
}

bool readerWentAway(int error)
{
    // A write that waited on a pipe whose reader then went away fails with
    // ERROR_BROKEN_PIPE, which the C library maps to EPIPE. One to a pipe
    // already closed (ERROR_NO_DATA) or disconnected (ERROR_PIPE_NOT_CONNECTED,
    // as Wine reports most) it maps to EINVAL, along with real misuse, which
    // the last error tells apart.
    if (error == EPIPE) {
        return true;
    }
    const DWORD reason = GetLastError();
    return error == EINVAL && (reason == ERROR_NO_DATA || reason == ERROR_PIPE_NOT_CONNECTED);
}

#elif __has_include(<unistd.h>) && !defined(DIAMOND_PORTABLE)

#include <sys/stat.h>
#include <unistd.h>

void setBinary(std::FILE* /*stream*/) { }

// One fstat tells a file from a pipe; only a character device can be a
// terminal, and only for one is the terminal asked.
Source sourceOf(std::FILE* stream)
{
    const int descriptor = fileno(stream);
    struct stat status { };
    if (fstat(descriptor, &status) != 0 || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) {
        return Source::stream;
    }
    if (S_ISCHR(status.st_mode)) {
        return isatty(descriptor) != 0 ? Source::terminal : Source::stream;
    }
    return Source::file;
}

// SIGPIPE ends the program quietly; with it ignored, EPIPE is a write error.
bool readerWentAway(int /*error*/) { return false; }

#else

void setBinary(std::FILE* /*stream*/) { }

Source sourceOf(std::FILE* /*stream*/) { return Source::unknown; }

bool readerWentAway(int /*error*/) { return false; }

#endif
