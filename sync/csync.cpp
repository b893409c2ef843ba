// CSync: a guard that borrows a critical section owned by the client.
//
// The section is the client's, so the guard calls the critical-section
// functions by their public names, bound as the client's program binds
// them, rather than through the library's own lock layer.

#include "kelocommon.h"
#include "sync/section.h"  // <windows.h> on Windows

CSync::CSync(CRITICAL_SECTION* section) : section_(section), held_(0) {
  lock();
}

// A copy accounts for an entry of its own, so that each guard releases only
// what it entered.
CSync::CSync(const CSync& other) : section_(other.section_), held_(0) {
  if (other.held_ != 0) lock();
}

CSync& CSync::operator=(const CSync& other) {
  if (this == &other) return *this;
  unlock();
  section_ = other.section_;
  if (other.held_ != 0) lock();
  return *this;
}

CSync::~CSync() { unlock(); }

void CSync::lock() {
  if (held_ != 0) return;
  held_ = 1;
  if (section_ != nullptr) EnterCriticalSection(section_);
}

void CSync::unlock() {
  if (held_ == 0) return;
  if (section_ != nullptr) LeaveCriticalSection(section_);
  held_ = 0;
}
