/* Loads one of the library's DLLs, uses it and unloads it, 300 times over,
   and measures the process's private bytes after each cycle: what an unload
   leaves behind adds up cycle by cycle, as in a plug-in host that reloads
   the library.

     load_unload_host kelocommon_c.dll      the C interface's DLL, called here
     load_unload_host text_plugin.dll KEEP  a C++ plug-in over kelocommon.dll
     load_unload_host OTHER.dll             OTHER.dll loaded and unloaded

   Each cycle a record gets a 100,000-byte value, its text is written
   (Record::str's shared text, through the plug-in), and a change from
   inside its visit is refused; every other cycle that happens on a thread
   that has ended before the unload.

   A C program, with no C++ runtime of its own. With KEEP it holds the shared
   C++ runtime (libstdc++-6.dll) loaded, as every C++ host does, so that each
   unload of the plug-in takes kelocommon.dll with it but not the runtime.
   Without it the runtime goes too, and leaves what it allocated when it was
   loaded (its emergency pool for exceptions: 18 KiB in a 32-bit process,
   72 KiB in a 64-bit one), whichever DLL brought it in: that is the shared
   runtime's own doing, and load_unload_host libstdc++-6.dll shows it.

   The first cycles warm up the process (its heaps grow to their working
   size): the mean of cycles 250 to 300 is compared with that of cycles 50
   to 100, and may be at most kLimitPerCycle bytes a cycle higher. */

#include <windows.h>
/* After <windows.h>, which it needs. */
#include <psapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kelocommon_c.h"

enum { kCycles = 300, kValueSize = 100000 };
static const double kLimitPerCycle = 2048.0;

typedef kelo_record*(KELOCOMMON_CDECL* NewFunction)(void);
typedef void(KELOCOMMON_CDECL* FreeFunction)(kelo_record*);
typedef int(KELOCOMMON_CDECL* SetFunction)(kelo_record*, const char*,
                                           const char*);
typedef size_t(KELOCOMMON_CDECL* StrFunction)(kelo_record*, char*, size_t);
typedef void(KELOCOMMON_CDECL* VisitFunction)(kelo_record*, kelo_record_visitor,
                                              void*);
typedef int (*PluginFunction)(unsigned);

static const char* g_dll;
static char* g_value;
static char* g_text;

/* What one cycle calls, found in the loaded DLL. */
struct Calls {
  NewFunction record_new;
  FreeFunction record_free;
  SetFunction set;
  StrFunction str;
  VisitFunction visit;
  PluginFunction use_text;
  PluginFunction refuse_change;
};

static FARPROC Find(HMODULE dll, const char* name) {
  FARPROC f = GetProcAddress(dll, name);
  if (f == NULL) printf("%s: %s not found\n", g_dll, name);
  return f;
}

struct VisitContext {
  const struct Calls* calls;
  kelo_record* record;
  int refused;
};

static void KELOCOMMON_CDECL TryChange(void* context, const char* key,
                                       size_t key_size, const char* value,
                                       size_t value_size) {
  struct VisitContext* c = (struct VisitContext*)context;
  (void)key;
  (void)key_size;
  (void)value;
  (void)value_size;
  if (c->calls->set(c->record, "k", "changed") == KELO_ERROR_IN_VISIT) {
    ++c->refused;
  }
}

/* One use of the DLL; 1 when everything gave the right result. */
static int Use(const struct Calls* calls) {
  if (calls->use_text != NULL) {
    return calls->use_text(kValueSize) == 1 && calls->refuse_change(0) == 1;
  }
  {
    kelo_record* record = calls->record_new();
    struct VisitContext context;
    int ok;
    if (record == NULL) return 0;
    ok = calls->set(record, "k", g_value) == KELO_OK;
    ok = ok && calls->str(record, g_text, kValueSize + 4) == kValueSize + 3;
    context.calls = calls;
    context.record = record;
    context.refused = 0;
    calls->visit(record, &TryChange, &context);
    ok = ok && context.refused == 1;
    calls->record_free(record);
    return ok;
  }
}

static DWORD WINAPI UseOnThread(LPVOID param) {
  return (DWORD)Use((const struct Calls*)param);
}

/* One cycle: load, use (on this thread or on one that ends), unload. */
static int Cycle(int cycle) {
  struct Calls calls;
  int ok;
  HMODULE dll = LoadLibraryA(g_dll);
  if (dll == NULL) {
    printf("cycle %d: %s did not load\n", cycle, g_dll);
    return 0;
  }
  memset(&calls, 0, sizeof calls);
  if (strcmp(g_dll, "text_plugin.dll") == 0) {
    calls.use_text = (PluginFunction)(void (*)(void))Find(dll, "UseText");
    calls.refuse_change =
        (PluginFunction)(void (*)(void))Find(dll, "RefuseChange");
    ok = calls.use_text != NULL && calls.refuse_change != NULL;
  } else if (strcmp(g_dll, "kelocommon_c.dll") == 0 ||
             strcmp(g_dll, "kelocommon.dll") == 0) {
    calls.record_new =
        (NewFunction)(void (*)(void))Find(dll, "kelo_record_new");
    calls.record_free =
        (FreeFunction)(void (*)(void))Find(dll, "kelo_record_free");
    calls.set = (SetFunction)(void (*)(void))Find(dll, "kelo_record_set");
    calls.str = (StrFunction)(void (*)(void))Find(dll, "kelo_record_str");
    calls.visit = (VisitFunction)(void (*)(void))Find(dll, "kelo_record_visit");
    ok = calls.record_new != NULL && calls.record_free != NULL &&
         calls.set != NULL && calls.str != NULL && calls.visit != NULL;
  } else {
    FreeLibrary(dll);
    return 1; /* loaded and unloaded only */
  }
  if (ok && cycle % 2 == 0) {
    ok = Use(&calls);
  } else if (ok) {
    DWORD result = 0;
    HANDLE thread = CreateThread(NULL, 0, &UseOnThread, &calls, 0, NULL);
    ok = thread != NULL &&
         WaitForSingleObject(thread, 60000) == WAIT_OBJECT_0 &&
         GetExitCodeThread(thread, &result) && result == 1;
    if (thread != NULL) CloseHandle(thread);
  }
  if (!ok) printf("cycle %d: the use of %s failed\n", cycle, g_dll);
  FreeLibrary(dll);
  if (GetModuleHandleA(g_dll) != NULL) {
    printf("cycle %d: %s still loaded after the unload\n", cycle, g_dll);
    ok = 0;
  }
  return ok;
}

static double PrivateBytes(void) {
  PROCESS_MEMORY_COUNTERS_EX counters;
  memset(&counters, 0, sizeof counters);
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(),
                            (PROCESS_MEMORY_COUNTERS*)&counters,
                            sizeof counters)) {
    return -1.0;
  }
  /* Windows counts the process's private committed bytes in both; Wine
     leaves PrivateUsage 0 and counts them in PagefileUsage. */
  return (double)(counters.PrivateUsage != 0 ? counters.PrivateUsage
                                             : counters.PagefileUsage);
}

static double Mean(const double* values, int from, int to) {
  double sum = 0.0;
  int i;
  for (i = from; i < to; ++i) sum += values[i];
  return sum / (double)(to - from);
}

int main(int argc, char** argv) {
  static double bytes[kCycles];
  double early, late, per_cycle;
  int cycle;
  if (argc != 2 && !(argc == 3 && strcmp(argv[2], "KEEP") == 0)) {
    printf("usage: load_unload_host DLL [KEEP]\n");
    return 2;
  }
  g_dll = argv[1];
  if (argc == 3 && LoadLibraryA("libstdc++-6.dll") == NULL) {
    printf("libstdc++-6.dll did not load\n");
    return 1;
  }
  g_value = (char*)malloc(kValueSize + 1);
  g_text = (char*)malloc(kValueSize + 4);
  if (g_value == NULL || g_text == NULL) return 2;
  memset(g_value, 'v', kValueSize);
  g_value[kValueSize] = '\0';

  for (cycle = 0; cycle < kCycles; ++cycle) {
    if (!Cycle(cycle)) return 1;
    bytes[cycle] = PrivateBytes();
    if (bytes[cycle] < 0.0) {
      printf("GetProcessMemoryInfo failed\n");
      return 1;
    }
  }
  early = Mean(bytes, 50, 100);
  late = Mean(bytes, 250, 300);
  per_cycle = (late - early) / 200.0;
  printf(
      "%s: private bytes %.1f KiB after cycle 1, %.1f KiB over cycles "
      "50-100, %.1f KiB over cycles 250-300: %+.2f KiB a cycle\n",
      g_dll, bytes[0] / 1024.0, early / 1024.0, late / 1024.0,
      per_cycle / 1024.0);
  if (per_cycle > kLimitPerCycle) {
    printf(
        "FAILED: each load and unload of %s leaves %.2f KiB behind "
        "(at most %.2f KiB)\n",
        g_dll, per_cycle / 1024.0, kLimitPerCycle / 1024.0);
    return 1;
  }
  printf("load_unload_host: %d cycles of %s, nothing left behind\n", kCycles,
         g_dll);
  return 0;
}
