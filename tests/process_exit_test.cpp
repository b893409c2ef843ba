// A process that returns from main while other threads keep calling
// Record::str and ending must end. At the end of a process Windows first
// ends the other threads wherever they are, perhaps inside the per-thread
// text's cleanup with a runtime lock held; the DLL must take no lock then.
//
// The test runs itself as a child many times, each child bounded in time,
// since whether a thread is caught inside that cleanup is a matter of timing.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "kelocommon.h"

namespace {

constexpr int kChildren = 40;
constexpr int kThreadsPerChild = 8;
constexpr DWORD kChildLimitMs = 30000;

[[noreturn]] void KeepStartingThreads(Record* record) {
  for (;;) {
    std::thread([record] { (void)record->str(); }).join();
  }
}

int Child() {
  // Never destroyed: the threads use it up to the end of the process.
  auto* record = new Record;
  record->set("key", std::string(4096, 'v').c_str());
  for (int i = 0; i < kThreadsPerChild; ++i) {
    std::thread(KeepStartingThreads, record).detach();
  }
  Sleep(20);
  return 0;
}

// Runs this program with --child; false when it does not end in time or
// ends with another status than 0.
bool RunChild(int round) {
  char path[MAX_PATH];
  if (GetModuleFileNameA(nullptr, path, MAX_PATH) == 0) return false;
  std::string command = std::string("\"") + path + "\" --child";
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    std::printf("round %d: the child did not start\n", round);
    return false;
  }
  bool ok = true;
  if (WaitForSingleObject(process.hProcess, kChildLimitMs) != WAIT_OBJECT_0) {
    std::printf("round %d: the child did not end within %lu ms\n", round,
                static_cast<unsigned long>(kChildLimitMs));
    TerminateProcess(process.hProcess, 99);
    WaitForSingleObject(process.hProcess, INFINITE);
    ok = false;
  } else {
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    if (status != 0) {
      std::printf("round %d: the child ended with status %lu\n", round,
                  static_cast<unsigned long>(status));
      ok = false;
    }
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return Child();
  int failed = 0;
  for (int round = 0; round < kChildren; ++round) {
    if (!RunChild(round)) ++failed;
  }
  std::printf("%d of %d children ended cleanly\n", kChildren - failed,
              kChildren);
  return failed == 0 ? 0 : 1;
}
