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
#endif

namespace kelocommon_test {

#if defined(_WIN32)
namespace hang_report_detail {

// winedbg's backtraces of every thread of this process, or false when
// winedbg did not run (not under Wine, say).
inline bool PrintWinedbgBacktraces() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  if (ntdll == nullptr ||
      GetProcAddress(ntdll, "wine_get_version") == nullptr) {
    return false;
  }
  // Into a file, read once winedbg has ended: winedbg writes while this
  // process is stopped, so a pipe that filled up would stop it as well.
  char directory[MAX_PATH];
  char path[MAX_PATH];
  if (GetTempPathA(sizeof directory, directory) == 0 ||
      GetTempFileNameA(directory, "kbt", 0, path) == 0) {
    return false;
  }
  SECURITY_ATTRIBUTES inherit{};
  inherit.nLength = sizeof inherit;
  inherit.bInheritHandle = TRUE;
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // "bt all" walks every process of the Wine prefix: only this one's
  // sections are printed. A 32-bit process runs the 64-bit winedbg (through
  // sysnative, where there is one): the 32-bit one, attached to a 32-bit
  // process, fails and takes the process down with it (Wine 8).
  const char* const debuggers[] = {
#if !defined(_WIN64)
    "C:\\windows\\sysnative\\winedbg.exe",
#endif
    "winedbg"
  };
  std::string output;
  for (const char* debugger : debuggers) {
    char command[MAX_PATH + 64];
    std::snprintf(command, sizeof command, "%s --command \"bt all\" %lu",
                  debugger, static_cast<unsigned long>(GetCurrentProcessId()));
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
  DeleteFileA(path);

  char ours[32];
  std::snprintf(ours, sizeof ours, " in process %04lx ",
                static_cast<unsigned long>(GetCurrentProcessId()));
  bool in_ours = false;
  int threads = 0;
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(at, end - at);
    if (line.rfind("Backtracing for thread ", 0) == 0) {
      in_ours = line.find(ours) != std::string::npos;
      if (in_ours) ++threads;
    }
    if (in_ours || line.find("did not finish") != std::string::npos) {
      std::printf("%s\n", line.c_str());
    }
    at = end + 1;
  }
  std::printf("(winedbg: %d threads of this process)\n", threads);
  return threads > 0;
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
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  const DWORD self = GetCurrentThreadId();
  for (BOOL more = Thread32First(snapshot, &entry); more;
       more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
    if (entry.th32ThreadID == self) {
      std::printf("thread %04lx: this one, reporting\n",
                  static_cast<unsigned long>(entry.th32ThreadID));
      continue;
    }
    HANDLE thread = OpenThread(
        THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION,
        FALSE, entry.th32ThreadID);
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
    std::printf("thread %04lx: at %s\n",
                static_cast<unsigned long>(entry.th32ThreadID), where.c_str());
    CloseHandle(thread);
  }
  CloseHandle(snapshot);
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
