/* The C interface from C: every function, from a program compiled as C99
   and linked by the C compiler alone, on Linux and as a Windows program.
   Prints each failed check; exits with 1 if there was one. */

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "kelocommon_c.h"

/* Exercises the library's C functions in separate test functions that main calls in turn, each
   making and freeing its own records, so none relies on what another left behind. CHECK hands a
   condition's text and line to check, which adds to failures and lets the run go on, so one run
   can report several failures. A test that gets no record returns early, after the NULL has been
   counted as a failure. Expected texts are mostly read through text_of, whose buffer is shared by
   all its calls. Main turns the count into the exit status at the end. */
static int failures = 0;

static void check(int ok, const char* what, int line) {
  if (!ok) {
    printf("c_api_test.c:%d: failed: %s\n", line, what);
    ++failures;
  }
}

/* A macro rather than a function, because the condition's text and the line must be those of the
   call. The condition is evaluated once, so calls with side effects may stand in it. */
#define CHECK(condition) check((condition) ? 1 : 0, #condition, __LINE__)

static int same(const char* a, const char* b) { return strcmp(a, b) == 0; }

/* kelo_record_str's text of `record`, which must fit in 256 bytes. */
static const char* text_of(const kelo_record* record) {
  /* One static buffer serves every call, so a returned text lasts only until the next call. Two
     calls compared with each other would compare the buffer with itself. */
  static char text[256];
  const size_t length = kelo_record_str(record, text, sizeof text);
  /* The returned length leaves out the NUL, so 255 is the longest text that fits; 256 or more
     would mean the text was cut. */
  CHECK(length < sizeof text);
  return text;
}

static void test_set_get(void) {
  kelo_record* r = kelo_record_new();
  CHECK(r != NULL);
  if (r == NULL) return;
  CHECK(same(text_of(r), ""));
  CHECK(kelo_record_size(r) == 0);
  CHECK(kelo_record_set(r, "B", "2") == KELO_OK);
  CHECK(kelo_record_set(r, "CMD", "go") == KELO_OK);
  CHECK(kelo_record_set(r, "A", "x;y") == KELO_OK);
  CHECK(kelo_record_set(r, NULL, "v") == KELO_OK); /* the empty key */
  CHECK(kelo_record_set(r, "E", NULL) == KELO_OK); /* an empty value */
  CHECK(same(kelo_record_get(r, "A"), "x;y"));
  CHECK(same(kelo_record_get(r, ""), "v"));
  CHECK(same(kelo_record_get(r, NULL), "v"));
  CHECK(same(kelo_record_get(r, "E"), ""));
  CHECK(same(kelo_record_get(r, "absent"), ""));
  CHECK(same(kelo_record_get(r, "cmd"), "")); /* case-sensitive */
  /* The keys were set in another order: the CMD pair leads, then key order, where the empty key
     comes before "A". The semicolon in A's value is written without quotes. */
  CHECK(same(text_of(r), "CMD=go;=v;A=x;y;B=2;E=;"));
  CHECK(kelo_record_size(r) == 5); /* the empty key and value count */
  /* A text get returned may be set again. */
  CHECK(kelo_record_set(r, "B", kelo_record_get(r, "A")) == KELO_OK);
  CHECK(same(kelo_record_get(r, "B"), "x;y"));
  CHECK(kelo_record_size(r) == 5); /* replaced, not added */
  kelo_record_free(r);
}

/* Adds up the key and value bytes of each visited entry in the size_t that context points to;
   separators and NULs are not counted. */
static void KELOCOMMON_CDECL count_entry(void* context, const char* key,
                                         size_t key_size, const char* value,
                                         size_t value_size) {
  (void)key;
  (void)value;
  *(size_t*)context += key_size + value_size;
}

/* Every read takes a read-only handle, and reads through it as through the
   record's own. */
static void test_reads_of_a_read_only_handle(void) {
  kelo_record* r = kelo_record_new();
  const kelo_record* ro = r;
  kelo_record* copy;
  char buffer[8];
  size_t length = 0;
  size_t bytes = 0;
  CHECK(r != NULL);
  if (r == NULL) return;
  /* 15 is the text's whole length, 5 + 7 + 3 bytes; the last pair counts although no semicolon
     ends it. */
  CHECK(kelo_record_parse(r, "b=22;CMD=go;a=1", 15) == KELO_OK);
  CHECK(kelo_record_size(ro) == 3);
  CHECK(same(kelo_record_get(ro, "b"), "22"));
  CHECK(kelo_record_find(ro, "b", buffer, sizeof buffer, &length) == 1);
  CHECK(length == 2 && same(buffer, "22"));
  /* The full text is "CMD=go;a=1;b=22;", 7 + 4 + 5 = 16 bytes. The 8-byte buffer keeps the first 7
     and a NUL, yet the result is still the full length. */
  CHECK(kelo_record_str(ro, buffer, sizeof buffer) == 16);
  CHECK(same(buffer, "CMD=go;"));
  CHECK(same(text_of(ro), "CMD=go;a=1;b=22;"));
  kelo_record_visit(ro, count_entry, &bytes);
  /* CMD and go give 5, a and 1 give 2, b and 22 give 3. */
  CHECK(bytes == 10);
  copy = kelo_record_copy(ro);
  CHECK(copy != NULL && kelo_record_assign(copy, ro) == KELO_OK);
  CHECK(copy != NULL && same(text_of(copy), "CMD=go;a=1;b=22;"));
  /* The copy may be NULL here after a failed check; kelo_record_free accepts that, as
     test_copy_assign_clear also checks. */
  kelo_record_free(copy);
  kelo_record_free(r);
}

/* kelo_record_str writes as snprintf does, and never past the NUL. */
static void test_str_bounds(void) {
  const char full[] = "CMD=go;A=1;B=22;";
  const size_t length = sizeof full - 1;
  /* The text has 16 bytes, so these are 1, 2, 4, 15, 16, 17 and 27. Size 16 still loses the last
     semicolon to the NUL, and 17 is the first that holds everything. */
  const size_t sizes[] = {
      1, 2, 4, sizeof full - 2, sizeof full - 1, sizeof full, sizeof full + 10};
  kelo_record* r = kelo_record_new();
  size_t i;
  CHECK(r != NULL);
  if (r == NULL) return;
  kelo_record_set(r, "B", "22");
  kelo_record_set(r, "A", "1");
  kelo_record_set(r, "CMD", "go");
  /* A NULL buffer of size 0 is the sizing call: nothing is written and the needed length comes
     back. */
  CHECK(kelo_record_str(r, NULL, 0) == length);
  for (i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
    char buffer[64];
    const size_t size = sizes[i];
    /* The smaller of size - 1 and the length: size 4 keeps 3 bytes, size 27 keeps all 16. No size
       in the table may be 0, since size - 1 would wrap around. */
    const size_t kept = size - 1 < length ? size - 1 : length;
    memset(buffer, '#', sizeof buffer);
    CHECK(kelo_record_str(r, buffer, size) == length);
    CHECK(memcmp(buffer, full, kept) == 0);
    CHECK(buffer[kept] == '\0');
    /* The byte behind the NUL must still be the filler, so the rest of a larger buffer is not
       padded. */
    CHECK(buffer[kept + 1] == '#');
  }
  kelo_record_free(r);
}

static void test_find(void) {
  kelo_record* r = kelo_record_new();
  char buffer[16];
  /* 99 is no length that occurs here, so a length that find failed to write, or wrote for an
     absent key, shows up. */
  size_t length = 99;
  CHECK(r != NULL);
  if (r == NULL) return;
  kelo_record_set(r, "A", "a value");
  kelo_record_set(r, "E", "");

  memset(buffer, '#', sizeof buffer);
  CHECK(kelo_record_find(r, "A", buffer, sizeof buffer, &length) == 1);
  CHECK(length == 7 && same(buffer, "a value"));

  memset(buffer, '#', sizeof buffer);
  CHECK(kelo_record_find(r, "E", buffer, sizeof buffer, &length) == 1);
  /* An empty value is found with result 1 and writes just the NUL, which sets it apart from an
     absent key. */
  CHECK(length == 0 && buffer[0] == '\0' && buffer[1] == '#');

  /* Absent: nothing written, unlike get's empty answer. */
  memset(buffer, '#', sizeof buffer);
  length = 99;
  CHECK(kelo_record_find(r, "absent", buffer, sizeof buffer, &length) == 0);
  CHECK(length == 99 && buffer[0] == '#');

  /* Sizing first, then a buffer too small, then no length wanted. */
  length = 0;
  CHECK(kelo_record_find(r, "A", NULL, 0, &length) == 1 && length == 7);
  memset(buffer, '#', sizeof buffer);
  /* Four bytes hold "a v" and the NUL, while length still reports 7; a caller sees the cut by
     comparing length with the buffer's size. */
  CHECK(kelo_record_find(r, "A", buffer, 4, &length) == 1 && length == 7);
  CHECK(same(buffer, "a v") && buffer[4] == '#');
  CHECK(kelo_record_find(r, "A", buffer, sizeof buffer, NULL) == 1);
  CHECK(same(buffer, "a value"));
  kelo_record_free(r);
}

/* At most size - 1 bytes and a NUL, never a byte past buffer[size - 1]: a
   guard byte after the size stays, for sizes around the value's length. */
static void test_find_bounds(void) {
  const char value[] = "a value";
  const size_t length = sizeof value - 1;
  /* For the 7-byte value these are 0, 1, 7 and 8: nothing written, only a NUL, the last letter
     cut, and an exact fit. */
  const size_t sizes[] = {0, 1, sizeof value - 1, sizeof value};
  kelo_record* r = kelo_record_new();
  size_t i;
  CHECK(r != NULL);
  if (r == NULL) return;
  kelo_record_set(r, "A", value);
  for (i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
    char buffer[16];
    const size_t size = sizes[i];
    size_t found = 99;
    memset(buffer, '#', sizeof buffer);
    CHECK(kelo_record_find(r, "A", buffer, size, &found) == 1);
    CHECK(found == length);
    /* With size 0 there is no room even for a NUL, and size - 1 would wrap around. The guard check
       below then looks at buffer[0], which must be untouched. */
    if (size != 0) {
      const size_t kept = size - 1 < length ? size - 1 : length;
      CHECK(memcmp(buffer, value, kept) == 0);
      CHECK(buffer[kept] == '\0');
    }
    CHECK(buffer[size] == '#');
  }
  kelo_record_free(r);
}

static void test_parse(void) {
  /* Exactly `length` bytes, a zero byte cutting a value. */
  const char text[] = "B=2;A=1\0x;C=\"q;r\"";
  kelo_record* r = kelo_record_new();
  CHECK(r != NULL);
  if (r == NULL) return;
  kelo_record_set(r, "old", "gone after parse");
  /* The length comes from sizeof because strlen would stop at the zero byte inside the text. A's
     value ends at that byte and the x behind it is dropped, but C after the next semicolon is
     still read, without its quotes. */
  CHECK(kelo_record_parse(r, text, (int32_t)(sizeof text - 1)) == KELO_OK);
  CHECK(same(text_of(r), "A=1;B=2;C=q;r;"));
  CHECK(kelo_record_size(r) == 3);
  /* Only "B=2" lies within 3 bytes; A and C from the previous parse must be gone, as parse
     replaces the contents rather than adding to them. */
  CHECK(kelo_record_parse(r, text, 3) == KELO_OK);
  CHECK(same(text_of(r), "B=2;"));
  CHECK(kelo_record_size(r) == 1);
  CHECK(kelo_record_parse(r, "k=1;k=2;k=3", 11) == KELO_OK);
  CHECK(kelo_record_size(r) == 1); /* a repeated key is one entry */
  /* No text at all is valid input with length 0 and leaves the record empty. */
  CHECK(kelo_record_parse(r, NULL, 0) == KELO_OK);
  CHECK(same(text_of(r), ""));
  CHECK(kelo_record_size(r) == 0);
  kelo_record_free(r);
}

/* A text that lies in the record itself, a message nested in a value. */
static void test_parse_own_text(void) {
  const char text[] = "outer=1;inner=\"a=1;b=2;c=3;\";";
  kelo_record* r = kelo_record_new();
  const char* inner;
  CHECK(r != NULL);
  if (r == NULL) return;
  CHECK(kelo_record_parse(r, text, (int32_t)(sizeof text - 1)) == KELO_OK);
  /* Points into the record's own storage, which the next parse replaces. The parse must therefore
     not lose this text before it has read it to the end. */
  inner = kelo_record_get(r, "inner");
  CHECK(kelo_record_parse(r, inner, (int32_t)strlen(inner)) == KELO_OK);
  CHECK(same(text_of(r), "a=1;b=2;c=3;"));
  kelo_record_free(r);
}

static void test_copy_assign_clear(void) {
  kelo_record* source = kelo_record_new();
  kelo_record* copy;
  kelo_record* target = kelo_record_new();
  CHECK(source != NULL && target != NULL);
  if (source == NULL || target == NULL) return;
  kelo_record_set(source, "a", "1");
  kelo_record_set(source, "b", "2");
  kelo_record_set(target, "x", "9");

  copy = kelo_record_copy(source);
  CHECK(copy != NULL);
  if (copy != NULL) {
    CHECK(kelo_record_size(copy) == 2);
    /* One key changed and one added in the copy: it grows to 3 entries, while the source must stay
       at 2 with its old value. */
    kelo_record_set(copy, "a", "changed");
    kelo_record_set(copy, "c", "new");
    CHECK(kelo_record_size(copy) == 3 && kelo_record_size(source) == 2);
    CHECK(same(kelo_record_get(source, "a"), "1"));
    CHECK(same(text_of(copy), "a=changed;b=2;c=new;"));
    kelo_record_free(copy);
  }

  CHECK(kelo_record_assign(target, source) == KELO_OK);
  CHECK(same(text_of(target), "a=1;b=2;"));
  CHECK(kelo_record_size(target) == 2);
  /* An assignment that emptied its target before reading the source would lose both pairs here. */
  CHECK(kelo_record_assign(target, target) == KELO_OK);
  CHECK(same(text_of(target), "a=1;b=2;"));
  /* The target must hold its own values after the assignment, so changing b here may not reach the
     source. */
  kelo_record_set(target, "b", "other");
  CHECK(same(kelo_record_get(source, "b"), "2"));

  kelo_record_clear(target);
  CHECK(same(text_of(target), ""));
  CHECK(kelo_record_size(target) == 0);
  CHECK(kelo_record_set(target, "c", "3") == KELO_OK);
  CHECK(same(text_of(target), "c=3;"));
  kelo_record_free(target);
  kelo_record_free(source);
  kelo_record_free(NULL);
}

/* What note_entry gathers during a visit. The terminated and get_agrees flags must be set to 1
   beforehand, because the visitor only ever clears them. */
struct visited {
  const kelo_record* record;
  int count;
  char keys[8][8];
  size_t key_sizes[8];
  int terminated;
  int get_agrees;
};

static void KELOCOMMON_CDECL note_entry(void* context, const char* key,
                                        size_t key_size, const char* value,
                                        size_t value_size) {
  struct visited* v = (struct visited*)context;
  /* The arrays hold 8 keys of at most 7 bytes plus the NUL. An entry beyond these limits is not
     stored but still counted, so a wrong number of calls shows. */
  if (v->count < 8 && key_size < 8) {
    memcpy(v->keys[v->count], key, key_size + 1);
    v->key_sizes[v->count] = key_size;
  }
  ++v->count;
  /* The NUL must stand right at the given size, and strlen agreeing with the size rules out a zero
     byte earlier in the text. */
  if (key[key_size] != '\0' || value[value_size] != '\0' ||
      strlen(key) != key_size || strlen(value) != value_size) {
    v->terminated = 0;
  }
  /* The record's lock is held and re-entrant: reading it is allowed. */
  if (!same(kelo_record_get(v->record, key), value)) v->get_agrees = 0;
}

static void test_visit(void) {
  struct visited v;
  kelo_record* r = kelo_record_new();
  CHECK(r != NULL);
  if (r == NULL) return;
  memset(&v, 0, sizeof v);
  v.record = r;
  v.terminated = 1;
  v.get_agrees = 1;
  /* An empty record must cause no call, so count stays 0 and the same struct can serve the second
     visit. */
  kelo_record_visit(r, note_entry, &v);
  CHECK(v.count == 0);

  kelo_record_set(r, "b", "2");
  /* 0xe9 is negative where char is signed. It must sort last, which holds only if keys are
     compared as unsigned bytes. */
  kelo_record_set(r, "\xe9", "high byte");
  kelo_record_set(r, "CMD", "go");
  kelo_record_set(r, "a", "");
  kelo_record_visit(r, note_entry, &v);
  /* Key order, not the text form's CMD-first order. */
  CHECK(v.count == 4);
  CHECK(kelo_record_size(r) == 4);
  /* CMD comes first by its bytes alone: 'C' is 0x43 and 'a' is 0x61. */
  CHECK(same(v.keys[0], "CMD") && v.key_sizes[0] == 3);
  CHECK(same(v.keys[1], "a") && same(v.keys[2], "b"));
  CHECK(same(v.keys[3], "\xe9"));
  CHECK(v.terminated);
  CHECK(v.get_agrees);
  kelo_record_free(r);
}

/* Changes of the visited record from its visitor are refused, the record
   unchanged; reading it and assigning from it to another record work. */
struct changes {
  kelo_record* record;
  kelo_record* other;
  int calls;
  int refused;
  int allowed;
};

/* Tries three changes that must report a refusal, then a clear, then three operations that must
   succeed. The counts go into the struct so that the test can judge them after the visit. */
static void KELOCOMMON_CDECL change_entry(void* context, const char* key,
                                          size_t key_size, const char* value,
                                          size_t value_size) {
  struct changes* c = (struct changes*)context;
  kelo_record* copy;
  (void)key_size;
  (void)value;
  (void)value_size;
  ++c->calls;
  if (kelo_record_set(c->record, key, "x") == KELO_ERROR_IN_VISIT) {
    ++c->refused;
  }
  if (kelo_record_parse(c->record, "z=1;", 4) == KELO_ERROR_IN_VISIT) {
    ++c->refused;
  }
  if (kelo_record_assign(c->record, c->other) == KELO_ERROR_IN_VISIT) {
    ++c->refused;
  }
  /* Clear gives no result to count; that it had no effect is seen from the record's text after the
     visit. */
  kelo_record_clear(c->record);
  /* Assigning the record to itself changes nothing: no change to refuse. */
  if (kelo_record_assign(c->record, c->record) == KELO_OK) ++c->allowed;
  /* From the first call on, other holds the visited record's pairs instead of its own "o". */
  if (kelo_record_assign(c->other, c->record) == KELO_OK) ++c->allowed;
  copy = kelo_record_copy(c->record);
  if (copy != NULL) ++c->allowed;
  kelo_record_free(copy);
}

static void test_changes_in_visit(void) {
  struct changes c;
  memset(&c, 0, sizeof c);
  c.record = kelo_record_new();
  c.other = kelo_record_new();
  CHECK(c.record != NULL && c.other != NULL);
  if (c.record == NULL || c.other == NULL) return;
  kelo_record_set(c.record, "a", "1");
  kelo_record_set(c.record, "b", "2");
  kelo_record_set(c.other, "o", "other");
  kelo_record_visit(c.record, change_entry, &c);
  CHECK(c.calls == 2);
  /* Two calls with three refusals each, and below two calls with three successes each. */
  CHECK(c.refused == 6);
  CHECK(c.allowed == 6);
  CHECK(same(text_of(c.record), "a=1;b=2;"));
  CHECK(same(text_of(c.other), "a=1;b=2;"));
  /* Once the visit is over, changes work again. */
  CHECK(kelo_record_set(c.record, "c", "3") == KELO_OK);
  CHECK(same(text_of(c.record), "a=1;b=2;c=3;"));
  kelo_record_free(c.record);
  kelo_record_free(c.other);
}

static void test_str_to_time(void) {
  struct tm t;
  CHECK(kelo_str_to_time(&t, "2014-05-29 09:41:32", NULL) == 1);
  /* struct tm counts years from 1900 and months from 0, so 2014 is 114 and May is 4. */
  CHECK(t.tm_year == 114 && t.tm_mon == 4 && t.tm_mday == 29);
  CHECK(t.tm_hour == 9 && t.tm_min == 41 && t.tm_sec == 32);
  CHECK(kelo_str_to_time(&t, "29.05.2014", "dd.mm.YYYY") == 1);
  CHECK(t.tm_year == 114 && t.tm_mon == 4 && t.tm_mday == 29);
  /* The format names no hour, so the 9 left in t by the first call must have been reset to 0. */
  CHECK(t.tm_hour == 0);
  CHECK(kelo_str_to_time(&t, "2014/05/29", NULL) == 0);
  /* A failed read must clear the date too; otherwise the values of the previous call would still
     stand in t. */
  CHECK(t.tm_year == 0 && t.tm_mon == 0 && t.tm_mday == 0);
}

/* kelo_str_to_time_fields reads as kelo_str_to_time does, field for field,
   into its fixed layout: nine int32_t and nothing else. */
static void test_str_to_time_fields(void) {
  /* The third row shows that numbers are not checked for range: month 13 becomes 12 and year 1899
     becomes -1. In the last row an empty text counts as read, and the zero month and year still
     get their offsets, giving -1 and -1900. */
  static const struct {
    const char* text;
    const char* format;
    int read;
    int32_t fields[9]; /* sec min hour mday mon year wday yday isdst */
  } cases[] = {
      {"2014-05-29 09:41:32", NULL, 1, {32, 41, 9, 29, 4, 114, 0, 0, 0}},
      {"29.05.2014", "dd.mm.YYYY", 1, {0, 0, 0, 29, 4, 114, 0, 0, 0}},
      {"1899-13-00 25:61:99", NULL, 1, {99, 61, 25, 0, 12, -1, 0, 0, 0}},
      {"2014/05/29", NULL, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"", "S", 1, {0, 0, 0, 0, -1, -1900, 0, 0, 0}},
  };
  size_t i;
  /* Nine fields of 4 bytes with no padding: mon is the fifth, at 4 * 4 = 16, and isdst the last,
     at 8 * 4 = 32. */
  CHECK(sizeof(kelo_time_fields) == 36);
  CHECK(offsetof(kelo_time_fields, sec) == 0);
  CHECK(offsetof(kelo_time_fields, mon) == 16);
  CHECK(offsetof(kelo_time_fields, isdst) == 32);
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    kelo_time_fields f;
    struct tm t;
    memset(&f, 0x5a, sizeof f); /* every field must be written */
    CHECK(kelo_str_to_time_fields(&f, cases[i].text, cases[i].format) ==
          cases[i].read);
    CHECK(kelo_str_to_time(&t, cases[i].text, cases[i].format) ==
          cases[i].read);
    CHECK(f.sec == cases[i].fields[0] && f.min == cases[i].fields[1] &&
          f.hour == cases[i].fields[2] && f.mday == cases[i].fields[3] &&
          f.mon == cases[i].fields[4] && f.year == cases[i].fields[5] &&
          f.wday == cases[i].fields[6] && f.yday == cases[i].fields[7] &&
          f.isdst == cases[i].fields[8]);
    /* Compares with struct tm by name, since the order and size of its members may differ between
       platforms. */
    CHECK(f.sec == t.tm_sec && f.min == t.tm_min && f.hour == t.tm_hour &&
          f.mday == t.tm_mday && f.mon == t.tm_mon && f.year == t.tm_year &&
          f.wday == t.tm_wday && f.yday == t.tm_yday && f.isdst == t.tm_isdst);
  }
  CHECK(kelo_str_to_time_fields(NULL, "2014-05-29 09:41:32", NULL) == 0);
}

/* kelo_version is the library's version, which the header's macros give
   too: a library and headers of one package agree. */
static void test_version(void) {
  char from_macros[32];
  const char* version = kelo_version();
  CHECK(version != NULL);
  if (version == NULL) return;
  snprintf(from_macros, sizeof from_macros, "%d.%d.%d",
           KELOCOMMON_VERSION_MAJOR, KELOCOMMON_VERSION_MINOR,
           KELOCOMMON_VERSION_PATCH);
  CHECK(same(version, KELOCOMMON_VERSION_STRING));
  CHECK(same(version, from_macros));
  /* Compares pointers, not texts: a second call must return the same address. */
  CHECK(kelo_version() == version); /* a static text */
  printf("c_api_test: kelo_version() is %s\n", version);
}

#if !defined(_WIN32)
/* The stand-in critical section, from C. */
static void test_critical_section(void) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  /* The same thread enters twice; a lock that is not re-entrant would hang here. Each enter needs
     its own leave before the section is deleted. */
  EnterCriticalSection(&section); /* re-entrant */
  LeaveCriticalSection(&section);
  LeaveCriticalSection(&section);
  DeleteCriticalSection(&section);
}
#endif

int main(void) {
  test_set_get();
  test_reads_of_a_read_only_handle();
  test_str_bounds();
  test_find();
  test_find_bounds();
  test_parse();
  test_parse_own_text();
  test_copy_assign_clear();
  test_visit();
  test_changes_in_visit();
  test_str_to_time();
  test_str_to_time_fields();
  test_version();
#if !defined(_WIN32)
  test_critical_section();
#endif
  /* The count itself is not used as exit status: on Linux only its low 8 bits would reach the
     caller, and 256 failures would look like success. */
  if (failures != 0) {
    printf("c_api_test: %d check(s) failed\n", failures);
    return 1;
  }
  printf("c_api_test: all checks passed\n");
  return 0;
}
