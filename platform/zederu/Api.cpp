// The C entry points of libzederu. Handles are small numbers looked up in a table, so that an
// unknown or released handle is answered with ZDR_BAD_HANDLE instead of being dereferenced.
#include "platform/zederu/Layout.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace {

std::mutex gLock;  // guards gLayouts and gNextHandle
// Shared ownership lets a call that is still running keep its layout when udfDeInit removes the
// entry.
std::map<uint32_t, std::shared_ptr<zederu::Layout>> gLayouts;
// 0 is not handed out: udfInit returns it for failure, and udfGetLastError takes it to mean the
// failed udfInit.
uint32_t gNextHandle = 1;
// Kept per thread because a failed udfInit leaves no layout to hold the text. A later success does
// not clear it.
thread_local std::string gInitError;  // the calling thread's last failed udfInit

std::shared_ptr<zederu::Layout> Lookup(uint32_t handle) {
  std::lock_guard<std::mutex> lock(gLock);
  auto it = gLayouts.find(handle);
  return it == gLayouts.end() ? nullptr : it->second;
}

// Runs f on the handle's layout and turns exceptions into return codes, since none may cross the C
// boundary. The text of a failure is stored in the layout for udfGetLastError; a success leaves
// the previous text in place. gLock is held only during Lookup, so two threads using one handle
// are not serialized here.
template <class F>
int32_t Guard(uint32_t handle, F&& f) {
  auto layout = Lookup(handle);
  if (!layout) return ZDR_BAD_HANDLE;
  int32_t rc;
  std::string text;
  try {
    rc = f(*layout);
    // Reaching the end of the file list is an ordinary answer and must not overwrite the text of a
    // real error.
    if (rc != 0 && rc != ZDR_NO_MORE_FILES) text = zederu::CodeText(rc);
  } catch (const zederu::LayoutError& e) {
    rc = e.code;
    text = e.text.empty() ? zederu::CodeText(rc) : e.text;
  } catch (const std::bad_alloc&) {
    rc = ZDR_INTERNAL;
    text = "out of memory";
  } catch (...) {
    rc = ZDR_INTERNAL;
    text = zederu::CodeText(rc);
  }
  if (!text.empty()) {
    // If the text cannot be stored it is dropped, so that the caller still gets rc.
    try {
      layout->SetLastError(std::move(text));
    } catch (...) {
    }
  }
  return rc;
}

}  // namespace

extern "C" {

uint32_t udfInit(const TUdfParams* params) {
  try {
    if (params == nullptr) throw zederu::LayoutError{ZDR_BAD_ARGUMENT, "no parameter record"};
    // Built before the lock is taken, so other handles stay usable meanwhile, and a constructor
    // that throws uses up no number.
    auto layout = std::make_shared<zederu::Layout>(*params);
    std::lock_guard<std::mutex> lock(gLock);
    uint32_t h = gNextHandle++;
    // After 4294967295 the counter wraps to 0, which is skipped.
    if (gNextHandle == 0) gNextHandle = 1;
    gLayouts[h] = std::move(layout);
    return h;
  } catch (const zederu::LayoutError& e) {
    gInitError = e.text.empty() ? zederu::CodeText(e.code) : e.text;
  } catch (...) {
    gInitError = "out of memory";
  }
  return 0;
}

int32_t udfGetVersion(void) { return 2; }

// Build in ImageBuilder.cpp shows the order of calls: this one, then parents and entries folder by
// folder, then udfEndAllFileDir, and only then infos, positions and sectors.
int32_t udfStartAllFileDir(uint32_t handle) {
  return Guard(handle, [](zederu::Layout& l) { l.StartAll(); return 0; });
}

// Build passes null for the root's children and otherwise the Object pointer of a folder it has
// already sent.
int32_t udfSetParentDirectory(uint32_t handle, void* folder) {
  return Guard(handle, [&](zederu::Layout& l) { l.SetParent(folder); return 0; });
}

int32_t udfSendFileDir(uint32_t handle, const TUdfEntry* entry) {
  return Guard(handle, [&](zederu::Layout& l) {
    // The casts give the lambda's returns one common type, which return type deduction requires.
    if (entry == nullptr) return int32_t(ZDR_BAD_ARGUMENT);
    l.Send(*entry);
    return int32_t(0);
  });
}

int32_t udfEndAllFileDir(uint32_t handle) {
  return Guard(handle, [](zederu::Layout& l) { l.EndAll(); return 0; });
}

int32_t udfGetInfos(uint32_t handle, TUdfInfos* infos) {
  return Guard(handle, [&](zederu::Layout& l) {
    if (infos == nullptr) return int32_t(ZDR_BAD_ARGUMENT);
    *infos = l.Infos();
    return int32_t(0);
  });
}

int32_t udfGetFirstFilePosition(uint32_t handle, TUdfFilePosition* position) {
  return Guard(handle, [&](zederu::Layout& l) {
    if (position == nullptr) return int32_t(ZDR_BAD_ARGUMENT);
    // Rewound before the lookup, so with no files the next call starts at 0 too and gives the same
    // answer.
    l.SetNextPositionIndex(0);
    if (!l.Position(0, *position)) return int32_t(ZDR_NO_MORE_FILES);
    l.SetNextPositionIndex(1);
    return int32_t(0);
  });
}

int32_t udfGetNextFilePosition(uint32_t handle, TUdfFilePosition* position) {
  return Guard(handle, [&](zederu::Layout& l) {
    if (position == nullptr) return int32_t(ZDR_BAD_ARGUMENT);
    size_t i = l.NextPositionIndex();
    // The index stays put at the end, so asking again gives ZDR_NO_MORE_FILES again. It lives in
    // the layout, so a handle has one walk at a time.
    if (!l.Position(i, *position)) return int32_t(ZDR_NO_MORE_FILES);
    l.SetNextPositionIndex(i + 1);
    return int32_t(0);
  });
}

int32_t udfGetStartSectors(uint32_t handle, uint32_t firstSector, uint32_t count, void* buffer) {
  return Guard(handle, [&](zederu::Layout& l) {
    // A null buffer is accepted when no sectors are asked for.
    if (buffer == nullptr && count != 0) return int32_t(ZDR_BAD_ARGUMENT);
    l.GetStartSectors(firstSector, count, static_cast<uint8_t*>(buffer));
    return int32_t(0);
  });
}

int32_t udfGetEndSectors(uint32_t handle, uint32_t firstSector, uint32_t count, void* buffer) {
  return Guard(handle, [&](zederu::Layout& l) {
    if (buffer == nullptr && count != 0) return int32_t(ZDR_BAD_ARGUMENT);
    l.GetEndSectors(firstSector, count, static_cast<uint8_t*>(buffer));
    return int32_t(0);
  });
}

// The buffer is input as well as output: the image builder puts the file's data, or zeros for a
// gap, into it before the call.
int32_t udfConvertFileData(uint32_t handle, void* fileObject, uint32_t firstSector,
                           uint32_t count, void* buffer) {
  (void)fileObject;  // sectors are recognised by number: file data, or descriptors in a gap
  return Guard(handle, [&](zederu::Layout& l) {
    if (buffer == nullptr && count != 0) return int32_t(ZDR_BAD_ARGUMENT);
    l.ConvertFileData(firstSector, count, static_cast<uint8_t*>(buffer));
    return int32_t(0);
  });
}

int32_t udfGetPathLimits(uint32_t handle, TUdfPathLimits* limits) {
  return Guard(handle, [&](zederu::Layout& l) {
    if (limits == nullptr) return int32_t(ZDR_BAD_ARGUMENT);
    *limits = l.PathLimits();
    return int32_t(0);
  });
}

int32_t udfDeInit(uint32_t handle) {
  // Declared outside the block so that the layout is not destroyed under gLock. If another thread
  // is still in a call, its reference is the last one and frees the layout later.
  std::shared_ptr<zederu::Layout> layout;
  {
    std::lock_guard<std::mutex> lock(gLock);
    auto it = gLayouts.find(handle);
    if (it == gLayouts.end()) return ZDR_BAD_HANDLE;
    layout = std::move(it->second);
    gLayouts.erase(it);
  }
  return 0;  // freed here, outside the lock
}

// Does not go through Guard, so a failure here leaves the stored text alone.
int32_t udfGetLastError(uint32_t handle, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return ZDR_BAD_ARGUMENT;
  std::string text;
  if (handle == 0) {
    text = gInitError;
  } else {
    auto layout = Lookup(handle);
    if (!layout) return ZDR_BAD_HANDLE;
    text = layout->LastError();
  }
  // One byte is kept for the terminator, and a cut backs up to the start of a UTF-8 character.
  // With the bytes 61 C3 A9 and size 3, n starts at 2, text[2] is a continuation byte, so n drops
  // to 1 and "a" is returned.
  size_t n = std::min<size_t>(text.size(), size - 1);
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return 0;
}

}  // extern "C"
