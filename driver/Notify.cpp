/*
 * Holds posted messages in one mutex-guarded queue until a caller takes them all, oldest first.
 */
#include "driver/Notify.h"

#include <deque>
#include <mutex>

namespace orv::driver {

namespace {
std::mutex gMutex;
std::deque<NotifyMessage> gQueue;
}  // namespace

void PostMessage(uint32_t driveIndex, uint32_t type, uint32_t value) {
  std::lock_guard<std::mutex> g(gMutex);
  gQueue.push_back({driveIndex, type, value});
  // A 257th untaken message pushes out the oldest, so an unread queue stays bounded.
  if (gQueue.size() > 256) gQueue.pop_front();
}

std::vector<NotifyMessage> TakeMessages() {
  std::lock_guard<std::mutex> g(gMutex);
  std::vector<NotifyMessage> out(gQueue.begin(), gQueue.end());
  gQueue.clear();
  return out;
}

}  // namespace orv::driver
