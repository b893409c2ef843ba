/* A C client of kelocommon_c.dll as MSVC builds one: compiled for the MSVC
   ABI (clang --target=*-pc-windows-msvc) and linked by lld-link against
   kelocommon_c.lib, the package's MSVC-format import library. It has no C
   runtime of its own: it starts at client_main and takes printf and the
   other few calls from the system's msvcrt.dll. Prints what it reads and
   exits with 1 on a failed check. */

#include "kelocommon_c.h"

int __cdecl printf(const char* format, ...);
int __cdecl fflush(void* stream);
int __cdecl strcmp(const char* a, const char* b);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

static int failures = 0;

static void check(int ok, const char* what) {
  if (!ok) {
    printf("msvc_client: failed: %s\n", what);
    ++failures;
  }
}

static void KELOCOMMON_CDECL count_entry(void* context, const char* key,
                                         size_t key_size, const char* value,
                                         size_t value_size) {
  (void)key;
  (void)value;
  *(size_t*)context += key_size + value_size;
}

static void run(void) {
  static const char text[] = "B=2;CMD=go;A=\"x;y\"";
  char out[64];
  size_t length = 0;
  size_t bytes = 0;
  struct tm when;
  kelo_record* r = kelo_record_new();
  check(r != NULL, "kelo_record_new");
  if (r == NULL) return;
  check(kelo_record_parse(r, text, (int32_t)(sizeof text - 1)) == KELO_OK,
        "kelo_record_parse");
  check(kelo_record_set(r, "C", "3") == KELO_OK, "kelo_record_set");
  check(kelo_record_str(r, out, sizeof out) == 21, "kelo_record_str length");
  printf("str: %s\n", out);
  check(strcmp(out, "CMD=go;A=x;y;B=2;C=3;") == 0, "kelo_record_str text");
  check(strcmp(kelo_record_get(r, "A"), "x;y") == 0, "kelo_record_get");
  check(kelo_record_find(r, "B", out, sizeof out, &length) == 1 &&
            length == 1 && strcmp(out, "2") == 0,
        "kelo_record_find");
  check(kelo_record_find(r, "Z", out, sizeof out, &length) == 0,
        "kelo_record_find of an absent key");
  kelo_record_visit(r, count_entry, &bytes);
  check(bytes == 13, "kelo_record_visit");
  kelo_record_free(r);
  check(kelo_str_to_time(&when, "29.05.2014", "dd.mm.YYYY") == 1 &&
            when.tm_year == 114 && when.tm_mon == 4 && when.tm_mday == 29,
        "kelo_str_to_time");
  printf("version: %s\n", kelo_version());
  check(strcmp(kelo_version(), KELOCOMMON_VERSION_STRING) == 0, "kelo_version");
}

void __cdecl client_main(void) {
  run();
  printf(failures == 0 ? "msvc_client: all checks passed\n"
                       : "msvc_client: a check failed\n");
  fflush((void*)0);
  ExitProcess(failures == 0 ? 0u : 1u);
}
