// Loads text_plugin.dll, and with it kelocommon.dll, several times. Each
// round the plug-in calls Record::str on a thread that ends before the
// unload, on one still running at the unload and, every other round, on this
// thread; then the plug-in is unloaded, and kelocommon.dll must go with it.
// The running thread ends after the unload and must run no code of the
// library then.
//
// Every text is 64 MiB, a block the heap takes from the system and gives
// back, so texts left behind show in the committed memory: after each round
// it must be where it was after the first. Texts that outlived their thread
// or the unload would add up round by round.

#include <windows.h>

#include <cstddef>
#include <cstdio>

namespace {

using UseTextFunction = int (*)(unsigned);

constexpr unsigned kTextSize = 64u << 20;
constexpr int kRounds = 6;
constexpr DWORD kWaitMs = 30000;

std::size_t CommittedBytes() {
  std::size_t total = 0;
  MEMORY_BASIC_INFORMATION info;
  const char* at = nullptr;
  while (VirtualQuery(at, &info, sizeof info) == sizeof info) {
    if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) {
      total += info.RegionSize;
    }
    const char* next =
        static_cast<const char*>(info.BaseAddress) + info.RegionSize;
    if (next <= at) break;
    at = next;
  }
  return total;
}

// A thread that calls UseText, reports, and then waits for `release` (if
// any) before it ends.
class TextThread {
 public:
  TextThread(UseTextFunction use_text, bool wait_for_release)
      : use_text_(use_text),
        used_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
        release_(wait_for_release ? CreateEventA(nullptr, TRUE, FALSE, nullptr)
                                  : nullptr),
        thread_(CreateThread(nullptr, 0, &Run, this, 0, nullptr)) {}

  ~TextThread() {
    CloseHandle(thread_);
    CloseHandle(used_);
    if (release_ != nullptr) CloseHandle(release_);
  }

  TextThread(const TextThread&) = delete;
  TextThread& operator=(const TextThread&) = delete;

  // UseText's result, or 0 if the thread did not report in time.
  int Used() {
    return WaitForSingleObject(used_, kWaitMs) == WAIT_OBJECT_0 ? result_ : 0;
  }

  // Lets the thread end; false if it does not end in time.
  bool End() {
    if (release_ != nullptr) SetEvent(release_);
    return WaitForSingleObject(thread_, kWaitMs) == WAIT_OBJECT_0;
  }

 private:
  static DWORD WINAPI Run(LPVOID param) {
    auto* self = static_cast<TextThread*>(param);
    self->result_ = self->use_text_(kTextSize);
    SetEvent(self->used_);
    if (self->release_ != nullptr) {
      WaitForSingleObject(self->release_, INFINITE);  // bounded by End
    }
    return 0;
  }

  UseTextFunction use_text_;
  HANDLE used_;
  HANDLE release_;
  HANDLE thread_;
  int result_ = 0;
};

// Prints what went wrong in `round` unless `ok`; returns `ok`.
bool Check(bool ok, int round, const char* what) {
  if (!ok) std::printf("round %d: %s\n", round, what);
  return ok;
}

bool Round(int round) {
  HMODULE plugin = LoadLibraryA("text_plugin.dll");
  if (!Check(plugin != nullptr, round, "text_plugin.dll did not load")) {
    return false;
  }
  auto use_text = reinterpret_cast<UseTextFunction>(
      reinterpret_cast<void*>(GetProcAddress(plugin, "UseText")));
  if (!Check(use_text != nullptr, round, "UseText not found")) return false;

  int failures = 0;
  auto expect = [&](bool ok, const char* what) {
    if (!Check(ok, round, what)) ++failures;
  };
  if (round % 2 == 0) {
    expect(use_text(kTextSize) == 1, "str on this thread failed");
  }
  {
    TextThread ended(use_text, false);
    expect(ended.Used() == 1, "str on an ended thread failed");
    expect(ended.End(), "a thread did not end");
  }
  TextThread running(use_text, true);
  expect(running.Used() == 1, "str on a running thread failed");

  FreeLibrary(plugin);
  expect(GetModuleHandleA("text_plugin.dll") == nullptr,
         "text_plugin.dll still loaded");
  expect(GetModuleHandleA("kelocommon.dll") == nullptr,
         "kelocommon.dll still loaded after the unload");
  expect(running.End(),
         "a thread that called str did not end after the unload");
  return failures == 0;
}

}  // namespace

int main() {
  std::size_t after_first = 0;
  for (int round = 1; round <= kRounds; ++round) {
    if (!Round(round)) return 1;
    const std::size_t committed = CommittedBytes();
    if (round == 1) after_first = committed;
    const long long grown =
        static_cast<long long>(committed) - static_cast<long long>(after_first);
    const long long grown_mib = grown / (1 << 20);
    std::printf("round %d: committed %+lld MiB since round 1\n", round,
                grown_mib);
    // Less than half a text: the heap's own growth, not a text kept.
    if (!Check(grown_mib < static_cast<long long>(kTextSize >> 20) / 2, round,
               "texts were left behind by the unload or a thread end")) {
      return 1;
    }
  }
  std::printf("loaded and unloaded %d times\n", kRounds);
  return 0;
}
