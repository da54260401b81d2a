// A reader that goes away from the program's standard output as a Windows
// process does, in each of the ways that Windows reports, which Wine's pipe
// to a Linux reader cannot show (Wine reports nearly every one as
// ERROR_PIPE_NOT_CONNECTED). Built by the tests with the program's compiler.
//   windows_pipe before|during|disconnects <program>
// Starts the program with a pipe as its standard output and this one's
// standard error, and gives it this one's standard input; then
// - before: closes its end of the pipe before the program can write, so
//   that its first write fails with ERROR_NO_DATA;
// - during: copies the first line read from the pipe to standard output and
//   closes its end while the program waits to write more (ERROR_BROKEN_PIPE);
// - disconnects: copies the first line likewise and disconnects the pipe
//   (ERROR_PIPE_NOT_CONNECTED).
// It ends with the program's status, or 125 where it could not run it.
#include <cstdio>
#include <cstring>
#include <string>
#include <windows.h>

namespace {

HANDLE inheritable(HANDLE handle)
{
    HANDLE copy = nullptr;
    DuplicateHandle(
        GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS);
    return copy;
}

int failed(const char* what)
{
    std::fprintf(stderr, "windows_pipe: %s failed: error %lu\n", what, GetLastError());
    return 125;
}

// Copies what the handle from gives to the handle to, until the line's end
// (just the first line) or the end of the input.
void copy(HANDLE from, HANDLE to, bool line)
{
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    while ((!line || text.find('\n') == std::string::npos)
        && ReadFile(from, chunk, sizeof chunk, &got, nullptr) != 0 && got > 0) {
        text.append(chunk, got);
    }
    if (line && text.find('\n') != std::string::npos) {
        text.resize(text.find('\n') + 1);
    }
    DWORD wrote = 0;
    WriteFile(to, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode != "before" && mode != "during" && mode != "disconnects") {
        std::fprintf(stderr, "usage: windows_pipe before|during|disconnects <program>\n");
        return 125;
    }
    HANDLE reader = nullptr; // this process's end of the program's output
    HANDLE writer = nullptr; // the program's end
    if (mode == "disconnects") {
        const std::string name
            = "\\\\.\\pipe\\diamond-test-" + std::to_string(GetCurrentProcessId());
        writer = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
            4096, 4096, 0, nullptr);
        if (writer == INVALID_HANDLE_VALUE) {
            return failed("CreateNamedPipe");
        }
        reader = CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (reader == INVALID_HANDLE_VALUE) {
            return failed("CreateFile of the pipe");
        }
    } else if (CreatePipe(&reader, &writer, nullptr, 4096) == 0) {
        return failed("CreatePipe");
    }
    // Before: the input held back until the output's reader has gone.
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE held = nullptr;
    if (mode == "before" && CreatePipe(&input, &held, nullptr, 0) == 0) {
        return failed("CreatePipe of the input");
    }

    STARTUPINFOA start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = inheritable(input);
    start.hStdOutput = inheritable(writer);
    start.hStdError = inheritable(GetStdHandle(STD_ERROR_HANDLE));
    PROCESS_INFORMATION process{};
    std::string command = std::string("\"") + argv[2] + "\"";
    if (CreateProcessA(
            nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process)
        == 0) {
        return failed("CreateProcess");
    }
    CloseHandle(start.hStdInput);
    CloseHandle(start.hStdOutput);
    CloseHandle(start.hStdError);

    if (mode == "before") {
        CloseHandle(reader);
        CloseHandle(writer);
        copy(GetStdHandle(STD_INPUT_HANDLE), held, false);
        CloseHandle(held);
    } else {
        copy(reader, GetStdHandle(STD_OUTPUT_HANDLE), true);
        // Time for the program to fill the pipe and wait on it.
        Sleep(200);
        if (mode == "disconnects") {
            DisconnectNamedPipe(writer);
        } else {
            CloseHandle(writer);
        }
        CloseHandle(reader);
    }

    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 125;
    GetExitCodeProcess(process.hProcess, &status);
    return static_cast<int>(status);
}
