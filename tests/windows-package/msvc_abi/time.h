/* The one declaration of <time.h> that kelocommon_c.h needs, as the
   Microsoft C runtime lays it out (nine ints), for the MSVC-ABI client that
   is built without that runtime's headers. */
#ifndef KELOCOMMON_MSVC_ABI_TIME_H_
#define KELOCOMMON_MSVC_ABI_TIME_H_
struct tm {
  int tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday,
      tm_isdst;
};
#endif
