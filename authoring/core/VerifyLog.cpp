/*
 * Keeps the one shared log, built on the first call.
 */
#include "authoring/core/VerifyLog.h"

TVerifyLog& VerifyLog() {
  static TVerifyLog log;
  return log;
}
