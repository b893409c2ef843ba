/* version_info FILE...: prints the version resource of each Windows file,
   as Explorer's Details tab shows it, one line each:
     FILE|fixed=A.B.C.D|FileVersion=...|ProductVersion=...|ProductName=...|
     FileDescription=...|OriginalFilename=...
   Exits with 1 when a file has no version resource. */

#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

/* Each path on the command line becomes one line of version data, or a short notice when the
   resource is absent or unreadable. main calls print_version once per argument and ORs the
   results, so one bad file sets the exit status while the files after it are still printed. These
   names serve both as lookup keys and as output labels, in this order. */
static const char* const kNames[] = {"FileVersion", "ProductVersion",
                                     "ProductName", "FileDescription",
                                     "OriginalFilename"};

static int print_version(const char* file) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(file, &ignored);
  void* data;
  VS_FIXEDFILEINFO* fixed = NULL;
  WORD* translation = NULL;
  UINT length = 0;
  size_t i;
  if (size == 0) {
    printf("%s: no version resource\n", file);
    return 1;
  }
  data = malloc(size);
  /* The order matters: the block must be loaded before it is queried. fixed and translation then
     point into data, so data is freed only after the last printf. */
  if (data == NULL || !GetFileVersionInfoA(file, 0, size, data) ||
      !VerQueryValueA(data, "\\", (void**)&fixed, &length) ||
      length < sizeof *fixed ||
      !VerQueryValueA(data, "\\VarFileInfo\\Translation", (void**)&translation,
                      &length) ||
      length < 2 * sizeof(WORD)) {
    printf("%s: unreadable version resource\n", file);
    free(data);
    return 1;
  }
  printf("%s|fixed=%u.%u.%u.%u", file, (unsigned)HIWORD(fixed->dwFileVersionMS),
         (unsigned)LOWORD(fixed->dwFileVersionMS),
         (unsigned)HIWORD(fixed->dwFileVersionLS),
         (unsigned)LOWORD(fixed->dwFileVersionLS));
  for (i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
    char path[128];
    char* value = NULL;
    /* The first language and code page pair names the string table: 0x0409 and 0x04b0 give
       \StringFileInfo\040904b0\FileVersion. */
    snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\%s",
             (unsigned)translation[0], (unsigned)translation[1], kNames[i]);
    if (!VerQueryValueA(data, path, (void**)&value, &length)) value = "";
    printf("|%s=%s", kNames[i], value);
  }
  printf("\n");
  free(data);
  return 0;
}

int main(int argc, char** argv) {
  int status = 0;
  int i;
  for (i = 1; i < argc; ++i) status |= print_version(argv[i]);
  return status;
}
