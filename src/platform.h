#ifndef DIAMOND_PLATFORM_H
#define DIAMOND_PLATFORM_H

// Everything that differs between platforms, behind plain functions, so that
// the rest of the program has no #if of its own. Each has a portable fallback
// that is always correct, if slower.

#include <cstdio>

// One character through the stream's buffer without taking its lock, which a
// program of one thread never needs: inline pointer bumps until the buffer
// runs out. Each returns EOF where std::getc and std::putc would.
inline int getUnlocked(std::FILE* stream)
{
#if defined(_WIN32)
    return _getc_nolock(stream);
#elif __has_include(<unistd.h>)
    return getc_unlocked(stream);
#else
    return std::getc(stream);
#endif
}

inline int putUnlocked(char c, std::FILE* stream)
{
#if defined(_WIN32)
    return _putc_nolock(c, stream);
#elif __has_include(<unistd.h>)
    return putc_unlocked(c, stream);
#else
    return std::putc(c, stream);
#endif
}

// Reads the stream's bytes as they are: no line-end translation on Windows,
// where it would also make the stream's position unreliable.
void setBinary(std::FILE* stream);

// What a stream reads from, asked of the system once: a terminal, a file whose
// position can be set, or anything else (a pipe, a socket, a device).
enum class Source { terminal, file, stream };
Source sourceOf(std::FILE* stream);

// Whether a failed write, which set errno to error, was to a pipe whose reader
// had gone away, on a platform that reports that as an error, not by a signal.
bool readerWentAway(int error);

#endif
