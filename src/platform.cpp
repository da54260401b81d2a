#include "platform.h"

#if defined(_WIN32)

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

bool isTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

bool isSeekable(std::FILE* stream)
{
    // _lseek's result is undefined on a pipe or a console, so ask the handle.
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    return GetFileType(handle) == FILE_TYPE_DISK;
}

bool readerWentAway(int error)
{
    // The C library maps a closed pipe to EINVAL along with real misuse; the
    // last error tells them apart. Wine reports the pipe as not connected.
    const DWORD reason = GetLastError();
    return error == EINVAL && (reason == ERROR_NO_DATA || reason == ERROR_PIPE_NOT_CONNECTED);
}

#elif __has_include(<unistd.h>)

#include <unistd.h>

void setBinary(std::FILE* /*stream*/) { }

bool isTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

bool isSeekable(std::FILE* stream) { return lseek(fileno(stream), 0, SEEK_CUR) != -1; }

// SIGPIPE ends the program quietly; with it ignored, EPIPE is a write error.
bool readerWentAway(int /*error*/) { return false; }

#else

void setBinary(std::FILE* /*stream*/) { }

bool isTerminal(std::FILE* /*stream*/) { return false; }

// Unbuffered, every input is left exact for the next reader, if read slowly.
bool isSeekable(std::FILE* /*stream*/) { return false; }

bool readerWentAway(int /*error*/) { return false; }

#endif
