#ifndef DIAMOND_PLATFORM_H
#define DIAMOND_PLATFORM_H

// Everything that differs between platforms, behind plain functions, so that
// the rest of the program has no #if of its own. Each has a portable fallback
// of the standard library alone, which -DDIAMOND_PORTABLE=ON builds on any
// platform. It draws, reads, fails and reports exactly as the platform's
// calls do, and gives a pipe and a file back what follows the number; it
// gives up only what standard C++ cannot ask:
// - what the input is: a terminal is read as any other input is, so the rest
//   of a typed line is left for the shell, not taken;
// - the speed of a file: every input is read a byte a call, where a file
//   would be read in blocks;
// - the calls that need no lock (std::getc and std::putc take the stream's);
// - binary input on Windows, and a reader gone away told from misuse there.

#include <cstdio>

// One character through the stream's buffer without taking its lock, which a
// program of one thread never needs: inline pointer bumps until the buffer
// runs out. Each returns EOF where std::getc and std::putc would.
inline int getUnlocked(std::FILE* stream)
{
#if defined(_WIN32) && !defined(DIAMOND_PORTABLE)
    return _getc_nolock(stream);
#elif __has_include(<unistd.h>) && !defined(DIAMOND_PORTABLE)
    return getc_unlocked(stream);
#else
    return std::getc(stream);
#endif
}

inline int putUnlocked(char c, std::FILE* stream)
{
#if defined(_WIN32) && !defined(DIAMOND_PORTABLE)
    return _putc_nolock(c, stream);
#elif __has_include(<unistd.h>) && !defined(DIAMOND_PORTABLE)
    return putc_unlocked(c, stream);
#else
    return std::putc(c, stream);
#endif
}

// Reads the stream's bytes as they are: no line-end translation on Windows,
// where it would also make the stream's position unreliable.
void setBinary(std::FILE* stream);

// What a stream reads from, asked of the system once: a terminal, a file whose
// position can be set, anything else (a pipe, a socket, a device), or, where
// that cannot be asked, not known.
enum class Source { terminal, file, stream, unknown };
Source sourceOf(std::FILE* stream);

// Whether a failed write, which set errno to error, was to a pipe whose reader
// had gone away, on a platform that reports that as an error, not by a signal.
bool readerWentAway(int error);

#endif
