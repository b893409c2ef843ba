#include "sync/thread_text.h"

namespace kelocommon {

std::string& ThreadText() {
  thread_local std::string text;
  return text;
}

}  // namespace kelocommon
