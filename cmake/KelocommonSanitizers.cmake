# KELOCOMMON_SANITIZE: "address" (with undefined behaviour) or "thread";
# applied to every target of the build.
set(KELOCOMMON_SANITIZE "" CACHE STRING "Sanitizer build: address or thread")
