/*
 * Posting a message appends a short record to a mutex-guarded queue and then passes the full
 * message to the registered listener, if there is one. The queue fills whether or not anyone
 * listens, and TakeMessages empties it. The listener pointers are atomics outside that mutex.
 */
#include "driver/core/Notify.h"

#include "driver/udf/UdfPrimitives.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

namespace orv::driver {

namespace {
std::mutex gMutex;
std::deque<PostedMessage> gQueue;
// Plain function pointers, constant-initialised, so that a listener set during another unit's
// static initialisation is not overwritten afterwards.
std::atomic<void (*)(const NotifyMessage&)> gPost{nullptr};
std::atomic<bool (*)(uint32_t)> gAnyWants{nullptr};

// The pointer is loaded once, so the null test and the call use the same value.
void Deliver(const NotifyMessage& m) {
  if (auto post = gPost.load()) post(m);
}
}  // namespace

void SetMessageListeners(const MessageListeners& listeners) {
  gPost = listeners.post;
  gAnyWants = listeners.anyWants;
}

bool AnyListenerWants(uint32_t typeBits) {
  auto anyWants = gAnyWants.load();
  return anyWants && anyWants(typeBits);
}

void PostMessage(uint32_t driveIndex, uint32_t type, uint32_t value) {
  {
    std::lock_guard<std::mutex> g(gMutex);
    gQueue.push_back({driveIndex, type, value});
    // The 257th entry pushes out the oldest.
    if (gQueue.size() > 256) gQueue.pop_front();
  }
  orv::driver::NotifyMessage m;
  m.driveIndex = driveIndex;
  m.type = static_cast<uint16_t>(type);
  std::memcpy(m.payload, &value, 4);
  Deliver(m);
}

void PostPayload(uint32_t driveIndex, uint32_t type, const uint8_t* payload, size_t length) {
  NotifyMessage m;
  m.driveIndex = driveIndex;
  m.type = static_cast<uint16_t>(type);
  std::memcpy(m.payload, payload, std::min(length, sizeof m.payload));
  uint32_t first = 0;
  std::memcpy(&first, m.payload, 4);
  {
    std::lock_guard<std::mutex> g(gMutex);
    gQueue.push_back({driveIndex, type, first});
    if (gQueue.size() > 256) gQueue.pop_front();
  }
  // The lock is released by now, so a listener may itself post or take messages without
  // deadlocking.
  Deliver(m);
}

void PutMessageText(uint8_t* field, size_t width, std::u16string_view text) {
  if (width == 0) return;
  std::string t = ToUtf8(text);
  if (t.size() > width - 1) {
    // Backs up from a continuation byte to its lead byte: "aé" (61 C3 A9) with width 3 starts at
    // A9, stops at C3 and keeps "a".
    size_t cut = width - 1;
    while (cut > 0 && (static_cast<uint8_t>(t[cut]) & 0xC0) == 0x80) --cut;
    t.resize(cut);
  }
  std::memcpy(field, t.data(), t.size());
  field[t.size()] = 0;
}

std::vector<PostedMessage> TakeMessages() {
  std::lock_guard<std::mutex> g(gMutex);
  std::vector<PostedMessage> out(gQueue.begin(), gQueue.end());
  gQueue.clear();
  return out;
}

}  // namespace orv::driver
