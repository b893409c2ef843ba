// Test support: what every thread of the process is doing, printed when a
// test's deadline has passed, so that a hang is reported with the place it
// hangs at instead of a bare timeout.
//
// Under Wine, winedbg attaches to the process and prints each thread's
// backtrace (functions and lines where the code has DWARF-4 debugging
// information, module and offset otherwise), then detaches, and the test
// goes on to fail. Elsewhere on Windows, and if winedbg cannot run, the list
// of the process's threads with the instruction each one is at. Nothing on
// other systems.

#ifndef KELOCOMMON_TESTS_HANG_REPORT_H_
#define KELOCOMMON_TESTS_HANG_REPORT_H_

#include <cstdio>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After <windows.h>, which it needs.
#include <tlhelp32.h>

#include <cstring>
#include <string>
#include <vector>
#endif

namespace kelocommon_test {

#if defined(_WIN32)
namespace hang_report_detail {

// The ids of this process's threads.
inline std::vector<DWORD> ThreadsOfThisProcess() {
  std::vector<DWORD> ids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more;
       more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) {
      ids.push_back(entry.th32ThreadID);
    }
  }
  CloseHandle(snapshot);
  return ids;
}

// A temporary file, open for reading and writing, that child processes
// inherit; its path in `path`.
inline HANDLE MakeTemporaryFile(const char* prefix, char (&path)[MAX_PATH]) {
  char directory[MAX_PATH];
  if (GetTempPathA(sizeof directory, directory) == 0 ||
      GetTempFileNameA(directory, prefix, 0, path) == 0) {
    return INVALID_HANDLE_VALUE;
  }
  SECURITY_ATTRIBUTES inherit{};
  inherit.nLength = sizeof inherit;
  inherit.bInheritHandle = TRUE;
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
}

// winedbg's backtraces of every thread of this process, or false when
// winedbg did not run (not under Wine, say).
//
// winedbg is given one "bt" per thread of this process, never "bt all":
// that one attaches to every process of the Wine prefix in turn, and with
// the other tests' processes starting and ending beside it, it can wait
// forever on one of them, with this process stopped and unable to time it
// out.
inline bool PrintWinedbgBacktraces() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  if (ntdll == nullptr ||
      GetProcAddress(ntdll, "wine_get_version") == nullptr) {
    return false;
  }
  const unsigned long pid = GetCurrentProcessId();
  char commands_path[MAX_PATH];
  {
    std::string commands;
    char line[128];
    for (const DWORD id : ThreadsOfThisProcess()) {
      std::snprintf(line, sizeof line,
                    "echo \"Backtracing for thread %04lx in process %04lx\"\n"
                    "bt %lu\n",
                    static_cast<unsigned long>(id), pid,
                    static_cast<unsigned long>(id));
      commands += line;
    }
    commands += "detach\n";
    HANDLE file = MakeTemporaryFile("kbc", commands_path);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD wrote = 0;
    const BOOL written =
        WriteFile(file, commands.data(), static_cast<DWORD>(commands.size()),
                  &wrote, nullptr);
    CloseHandle(file);
    if (!written || wrote != commands.size()) {
      DeleteFileA(commands_path);
      return false;
    }
  }
  // Into a file, read once winedbg has ended: winedbg writes while this
  // process is stopped, so a pipe that filled up would stop it as well.
  char output_path[MAX_PATH];
  HANDLE file = MakeTemporaryFile("kbt", output_path);
  if (file == INVALID_HANDLE_VALUE) {
    DeleteFileA(commands_path);
    return false;
  }
  // A 32-bit process runs the 64-bit winedbg (through sysnative, where there
  // is one): the 32-bit one, attached to a 32-bit process, fails and takes
  // the process down with it (Wine 8).
  const char* const debuggers[] = {
#if !defined(_WIN64)
    "C:\\windows\\sysnative\\winedbg.exe",
#endif
    "winedbg"
  };
  std::string output;
  for (const char* debugger : debuggers) {
    char command[3 * MAX_PATH];
    std::snprintf(command, sizeof command, "%s --file \"%s\" %lu", debugger,
                  commands_path, pid);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = file;
    startup.hStdError = file;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
      continue;
    }
    // Killed if it has not finished in a minute.
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
      TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, 5000);
      output = "(winedbg did not finish in time)\n";
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got != 0) {
      output.append(buffer, got);
    }
    break;
  }
  CloseHandle(file);
  DeleteFileA(output_path);
  DeleteFileA(commands_path);

  std::fwrite(output.data(), 1, output.size(), stdout);
  if (!output.empty() && output.back() != '\n') std::printf("\n");
  int threads = 0;
  for (std::size_t at = output.find("Backtracing for thread ");
       at != std::string::npos;
       at = output.find("Backtracing for thread ", at + 1)) {
    ++threads;
  }
  // The headings are winedbg's echoes of the commands, printed even where
  // it could not attach; only its backtraces show that it did.
  const bool traced = output.find("Backtrace:") != std::string::npos;
  std::printf("(winedbg: %d threads of this process)\n", traced ? threads : 0);
  return traced;
}

// The name of the module that holds `address`, or "?".
inline std::string ModuleOf(const void* address) {
  HMODULE module = nullptr;
  char path[MAX_PATH] = "?";
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<const char*>(address), &module)) {
    GetModuleFileNameA(module, path, sizeof path);
  }
  const char* name = std::strrchr(path, '\\');
  char offset[32] = "";
  if (module != nullptr) {
    std::snprintf(
        offset, sizeof offset, "+0x%llx",
        static_cast<unsigned long long>(static_cast<const char*>(address) -
                                        reinterpret_cast<const char*>(module)));
  }
  return std::string(name != nullptr ? name + 1 : path) + offset;
}

// Each thread of this process but the calling one, with its instruction
// pointer, read while it is suspended.
inline void PrintThreadList() {
  const DWORD self = GetCurrentThreadId();
  for (const DWORD id : ThreadsOfThisProcess()) {
    if (id == self) {
      std::printf("thread %04lx: this one, reporting\n",
                  static_cast<unsigned long>(id));
      continue;
    }
    HANDLE thread = OpenThread(
        THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION,
        FALSE, id);
    if (thread == nullptr) continue;
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    std::string where = "?";
    if (SuspendThread(thread) != static_cast<DWORD>(-1)) {
      if (GetThreadContext(thread, &context)) {
#if defined(_WIN64)
        where = ModuleOf(reinterpret_cast<const void*>(context.Rip));
#else
        where = ModuleOf(reinterpret_cast<const void*>(context.Eip));
#endif
      }
      ResumeThread(thread);
    }
    std::printf("thread %04lx: at %s\n", static_cast<unsigned long>(id),
                where.c_str());
    CloseHandle(thread);
  }
}

}  // namespace hang_report_detail
#endif

// Prints `what` and what every thread of the process is doing.
inline void ReportThreads(const char* what) {
  std::printf("--- %s: the process's threads\n", what);
  std::fflush(stdout);
#if defined(_WIN32)
  if (!hang_report_detail::PrintWinedbgBacktraces()) {
    hang_report_detail::PrintThreadList();
  }
#else
  std::printf("(no backtraces on this system)\n");
#endif
  std::printf("--- end of the threads\n");
  std::fflush(stdout);
}

}  // namespace kelocommon_test

#endif  // KELOCOMMON_TESTS_HANG_REPORT_H_
