// The kernel stand-in: resources and their lock order, the work queue and timers, the cache
// manager's lazy writer, names and wildcards, share access and byte-range locks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <thread>

#include "platform/nt/CacheManager.h"
#include "platform/nt/FsRtl.h"
#include "platform/nt/Irp.h"
#include "platform/nt/Resource.h"
#include "platform/nt/WorkQueue.h"

namespace orv::nt {
namespace {

using namespace std::chrono_literals;

TEST(ResourceTest, SharedExclusiveRecursiveConvertAndTry) {
  Resource r(LockRank::Fcb, "file");
  ASSERT_TRUE(r.AcquireShared(true));
  ASSERT_TRUE(r.AcquireShared(true));   // recursive shared
  EXPECT_TRUE(r.IsAcquiredShared());
  EXPECT_FALSE(r.IsAcquiredExclusive());
  // Another thread can share it but not own it.
  EXPECT_TRUE(std::async(std::launch::async, [&] {
                bool s = r.AcquireShared(false);
                if (s) r.Release();
                return s && !r.AcquireExclusive(false);
              }).get());
  r.Release();
  r.Release();
  ASSERT_TRUE(r.AcquireExclusive(true));
  ASSERT_TRUE(r.AcquireShared(true));   // an exclusive owner may take it shared too
  EXPECT_FALSE(std::async(std::launch::async, [&] { return r.AcquireShared(false); }).get());
  r.Release();
  r.ConvertExclusiveToShared();
  EXPECT_TRUE(std::async(std::launch::async, [&] {
                bool s = r.AcquireShared(false);
                if (s) r.Release();
                return s;
              }).get());
  r.Release();
  EXPECT_FALSE(r.IsAcquiredShared());
  // A waiter is woken by the release.
  ASSERT_TRUE(r.AcquireExclusive(true));
  auto waiter = std::async(std::launch::async, [&] {
    r.AcquireExclusive(true);
    r.Release();
    return true;
  });
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  r.Release();
  EXPECT_TRUE(waiter.get());
}

TEST(ResourceTest, TakingAResourceOfALowerRankIsReported) {
  std::vector<std::pair<std::string, std::string>> seen;
  auto old = SetLockOrderHandler([&](const Resource& taken, const Resource& held) { seen.emplace_back(taken.Name(), held.Name()); });
  Resource global(LockRank::Global, "global"), vcb(LockRank::VcbMain, "volume"), fcb1(LockRank::Fcb, "file 1"),
      fcb2(LockRank::Fcb, "file 2"), medium(LockRank::VcbMedium, "medium");
  const uint64_t before = LockOrderViolations();
  {
    ResourceGuard a(global, true), b(vcb, true), c(fcb1, false), d(fcb2, true), e(medium, true);   // in order
  }
  EXPECT_EQ(LockOrderViolations(), before);
  {
    ResourceGuard a(medium, true);
    ResourceGuard b(vcb, true);   // the volume after its medium: out of order
  }
  EXPECT_EQ(LockOrderViolations(), before + 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::make_pair(std::string("volume"), std::string("medium")));
  {
    ResourceGuard a(medium, true);
    EXPECT_TRUE(vcb.AcquireExclusive(false));   // a try never waits: not checked
    vcb.Release();
  }
  EXPECT_EQ(LockOrderViolations(), before + 1);
  SetLockOrderHandler(old);
}

TEST(WorkQueueTest, ItemsRunAndShutdownDrains) {
  std::atomic<int> ran{0};
  {
    WorkQueue q(3);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(q.Queue([&] { ++ran; }));
    q.Shutdown();
    EXPECT_FALSE(q.Queue([&] { ++ran; }));
  }
  EXPECT_EQ(ran.load(), 20);
}

TEST(WorkQueueTest, TimersFireOnceAndCancel) {
  TimerService t;
  std::promise<void> fired;
  t.Set(10ms, [&] { fired.set_value(); });
  EXPECT_EQ(fired.get_future().wait_for(5s), std::future_status::ready);
  std::atomic<bool> late{false};
  const auto id = t.Set(10s, [&] { late = true; });
  EXPECT_TRUE(t.Cancel(id));
  EXPECT_FALSE(t.Cancel(id));
  EXPECT_FALSE(late.load());
}

// A volume's timer is cancelled at its dismount while the timer thread waits for it as the next
// due (the daemon cancels long timers so): the service then wakes for other timers and for its
// end without touching the entry cancelled. A pause lets the thread reach its wait each round; the
// address sanitizer build catches a wait that still reads the erased entry.
TEST(WorkQueueTest, ACancelWhileTheTimerThreadWaitsForTheEntryLeavesTheServiceSound) {
  std::atomic<int> late{0};
  {
    TimerService t;
    for (int round = 0; round < 40; ++round) {
      const auto id = t.Set(10s, [&] { ++late; });
      std::this_thread::sleep_for(2ms);
      ASSERT_TRUE(t.Cancel(id));
    }
    std::promise<void> fired;
    t.Set(1ms, [&] { fired.set_value(); });
    EXPECT_EQ(fired.get_future().wait_for(5s), std::future_status::ready);
  }
  EXPECT_EQ(late.load(), 0);
}

TEST(IrpTest, CompletionRunsUpperRoutinesAndWakesTheSender) {
  DriverObject lower;
  lower.majorFunction[IRP_MJ_READ] = [](DeviceObject*, Irp* irp) {
    irp->ioStatus.status = STATUS_SUCCESS;
    irp->ioStatus.information = 42;
    IoCompleteRequest(irp);
    return STATUS_SUCCESS;
  };
  DeviceObject dev;
  dev.driver = &lower;
  Irp irp(3);
  irp.Next().majorFunction = IRP_MJ_READ;
  bool upperSaw = false;
  irp.Current().completionRoutine = [&](DeviceObject*, Irp* i) {
    upperSaw = i->ioStatus.information == 42;
    return STATUS_SUCCESS;
  };
  EXPECT_EQ(IoCallDriver(&dev, &irp), STATUS_SUCCESS);
  EXPECT_TRUE(irp.WaitForCompletion(1s));
  EXPECT_TRUE(upperSaw);
  Irp unserved(2);
  unserved.Next().majorFunction = IRP_MJ_WRITE;
  EXPECT_EQ(IoCallDriver(&dev, &unserved), STATUS_INVALID_DEVICE_REQUEST);
}

TEST(CacheManagerTest, ReadsFillViewsAndTheLazyWriterWritesDirtyOnes) {
  CacheManager cm(256 * 1024);
  std::string file(300000, '\0');
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 31);
  std::map<int64_t, int> pagingReads;
  int pagingWrites = 0;
  bool busy = false;
  auto map = cm.InitializeCacheMap(
      static_cast<int64_t>(file.size()),
      [&](bool write, int64_t off, uint32_t len, uint8_t* buf) {
        if (write) {
          ++pagingWrites;
          file.replace(static_cast<size_t>(off), len, reinterpret_cast<char*>(buf), len);
        } else {
          ++pagingReads[off];
          std::memcpy(buf, file.data() + off, len);
        }
        return STATUS_SUCCESS;
      },
      {[&](bool) { return !busy; }, [] {}});
  std::vector<uint8_t> out(100000);
  ASSERT_TRUE(map->CopyRead(1000, 100000, true, out.data()));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), out.size()), file.substr(1000, 100000));
  ASSERT_TRUE(map->CopyRead(2000, 10, true, out.data()));   // cached: no second paging read
  EXPECT_EQ(pagingReads[0], 1);
  EXPECT_FALSE(map->CopyRead(250000, 10, false, out.data()));   // not cached and may not wait
  const uint8_t patch[4] = {'a', 'b', 'c', 'd'};
  ASSERT_TRUE(map->CopyWrite(5, 4, true, patch));
  EXPECT_TRUE(map->HasDirty());
  busy = true;
  cm.LazyWritePass();   // the file is busy: tried again later
  EXPECT_EQ(pagingWrites, 0);
  busy = false;
  cm.LazyWritePass();
  EXPECT_EQ(pagingWrites, 1);
  EXPECT_EQ(file.substr(5, 4), "abcd");
  EXPECT_FALSE(map->HasDirty());
  // Over budget, clean views are dropped.
  std::vector<uint8_t> all(file.size());
  ASSERT_TRUE(map->CopyRead(0, static_cast<uint32_t>(file.size()), true, all.data()));
  EXPECT_LE(cm.CachedBytes(), 256u * 1024);
}

// A view the lazy writer is writing back still counts as not written: a close or flush that asks
// whether the file has data to write back while that write runs must wait for it (and learn of
// its failure, after which the view is dirty again), not answer that everything is written.
TEST(CacheManagerTest, AViewBeingWrittenBackIsNotWrittenYet) {
  CacheManager cm(256 * 1024);
  std::mutex m;
  std::condition_variable cv;
  bool inWrite = false, letGo = false;
  auto map = cm.InitializeCacheMap(
      65536,
      [&](bool write, int64_t, uint32_t len, uint8_t* buf) {
        if (!write) {
          std::memset(buf, 0, len);
          return STATUS_SUCCESS;
        }
        std::unique_lock<std::mutex> lk(m);
        inWrite = true;
        cv.notify_all();
        cv.wait(lk, [&] { return letGo; });
        return STATUS_DEVICE_DATA_ERROR;   // the medium refuses it
      },
      {[](bool) { return true; }, [] {}});
  const uint8_t data[4] = {1, 2, 3, 4};
  ASSERT_TRUE(map->CopyWrite(0, 4, true, data));
  std::thread lazy([&] { cm.LazyWritePass(); });
  {
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [&] { return inWrite; });
  }
  EXPECT_TRUE(map->HasDirty()) << "the write-back has not ended";
  {
    std::lock_guard<std::mutex> lk(m);
    letGo = true;
  }
  cv.notify_all();
  lazy.join();
  EXPECT_TRUE(map->HasDirty()) << "the refused view is kept for the next try";
}

TEST(FsRtlTest, NameDissectionAndWildcards) {
  std::u16string_view first, rest;
  DissectName(u"\\a\\b\\c", &first, &rest);
  EXPECT_EQ(first, u"a");
  EXPECT_EQ(rest, u"b\\c");
  DissectName(u"only", &first, &rest);
  EXPECT_EQ(first, u"only");
  EXPECT_TRUE(rest.empty());
  EXPECT_TRUE(DoesNameContainWildCards(u"a*"));
  EXPECT_FALSE(DoesNameContainWildCards(u"plain.txt"));
  struct Case {
    const char16_t* expr;
    const char16_t* name;
    bool match;
  };
  const Case cases[] = {
      {u"*.TXT", u"notes.txt", true},   {u"*.TXT", u"notes.txt.bak", false}, {u"N?TES.*", u"notes.md", true},
      {u"*", u"", true},                {u"?", u"", false},                  {u"A*B*C", u"aXXbYYc", true},
      {u"<.TXT", u"a.b.txt", true},     {u"NOTES\"", u"notes", true},       {u"NOTES>>>", u"notes", true},
      {u"*A", u"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsNameInExpression(c.expr, c.name, true), c.match) << std::string(c.expr, c.expr + std::char_traits<char16_t>::length(c.expr));
  EXPECT_EQ(UpcaseUnicode(u"straße ü ÿ я"), u"STRAßE Ü Ÿ Я");
}

TEST(FsRtlTest, ShareAccessAndByteRangeLocks) {
  ShareAccess sa;
  const auto reader = OpenShare::From(FILE_READ_DATA, FILE_SHARE_READ);
  const auto writer = OpenShare::From(FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_EQ(CheckShareAccess(reader, sa, true), STATUS_SUCCESS);
  EXPECT_EQ(CheckShareAccess(writer, sa, false), STATUS_SHARING_VIOLATION);   // the reader shares no writing
  EXPECT_EQ(CheckShareAccess(reader, sa, true), STATUS_SUCCESS);
  RemoveShareAccess(reader, sa);
  RemoveShareAccess(reader, sa);
  EXPECT_EQ(CheckShareAccess(writer, sa, true), STATUS_SUCCESS);
  EXPECT_EQ(CheckShareAccess(OpenShare::From(FILE_READ_DATA, 0), sa, false), STATUS_SHARING_VIOLATION);

  FileLock locks;
  ASSERT_EQ(locks.Add({100, 50, true, 1, 0}), STATUS_SUCCESS);
  EXPECT_EQ(locks.Add({120, 10, false, 2, 0}), STATUS_LOCK_NOT_GRANTED);
  EXPECT_TRUE(locks.CheckForRead(100, 10, 1, 0));
  EXPECT_FALSE(locks.CheckForRead(100, 10, 2, 0));
  EXPECT_TRUE(locks.CheckForRead(150, 10, 2, 0));   // just after the range
  EXPECT_FALSE(locks.CheckForWrite(149, 1, 2, 0));
  ASSERT_EQ(locks.Add({200, 10, false, 2, 0}), STATUS_SUCCESS);
  EXPECT_TRUE(locks.CheckForRead(200, 10, 3, 0));
  EXPECT_FALSE(locks.CheckForWrite(200, 10, 3, 0));
  EXPECT_NE(locks.Remove(100, 49, 1, 0), STATUS_SUCCESS);
  EXPECT_EQ(locks.Remove(100, 50, 1, 0), STATUS_SUCCESS);
  locks.RemoveAll(2);
  EXPECT_FALSE(locks.Any());
}

// The advisory kinds of a POSIX front: record locks replace the owner's own hold of their range
// (upgrade, split by a partial unlock), meet only their own kind, and never hold back I/O.
TEST(FsRtlTest, AdvisoryLocksFollowPosixRecordLocking) {
  using K = FileLock::Kind;
  auto record = [](uint64_t off, uint64_t len, bool ex, uint64_t owner) {
    FileLock::Lock l{off, len, ex, owner, 0};
    l.kind = K::Record;
    return l;
  };
  FileLock locks;
  ASSERT_EQ(locks.SetAdvisory(record(0, 100, false, 1)), STATUS_SUCCESS);
  EXPECT_EQ(locks.SetAdvisory(record(50, 10, false, 2)), STATUS_SUCCESS);   // shared with shared
  EXPECT_EQ(locks.SetAdvisory(record(0, 10, true, 1)), STATUS_SUCCESS);     // upgrade of one's own
  EXPECT_EQ(locks.SetAdvisory(record(5, 1, false, 2)), STATUS_LOCK_NOT_GRANTED);
  EXPECT_EQ(locks.SetAdvisory(record(55, 1, true, 1)), STATUS_LOCK_NOT_GRANTED);   // owner 2 reads there
  FileLock::Lock c;
  EXPECT_FALSE(locks.FindConflict(record(10, 90, false, 3), &c));   // shared beside shared
  ASSERT_TRUE(locks.FindConflict(record(0, 5, false, 3), &c));
  EXPECT_EQ(c.owner, 1u);
  EXPECT_TRUE(c.exclusive);
  EXPECT_EQ(c.offset, 0u);
  EXPECT_EQ(c.length, 10u);
  // Reads and writes never consult advisory locks; a system lock does not see them either.
  EXPECT_TRUE(locks.CheckForWrite(0, 100, 9, 0));
  EXPECT_TRUE(locks.CheckForRead(0, 100, 9, 0));
  EXPECT_EQ(locks.Add({0, 100, true, 9, 0}), STATUS_SUCCESS);
  // A whole-file lock does not meet record locks.
  FileLock::Lock whole{0, UINT64_MAX, true, 4, 0};
  whole.kind = K::WholeFile;
  EXPECT_EQ(locks.SetAdvisory(whole), STATUS_SUCCESS);
  // Unlocking the middle of owner 1's shared range splits it: both ends still hold.
  locks.ReleaseAdvisory(K::Record, 2, 0, UINT64_MAX);
  locks.ReleaseAdvisory(K::Record, 1, 20, 30);
  EXPECT_EQ(locks.SetAdvisory(record(25, 20, true, 2)), STATUS_SUCCESS);
  EXPECT_EQ(locks.SetAdvisory(record(15, 1, true, 2)), STATUS_LOCK_NOT_GRANTED);
  EXPECT_EQ(locks.SetAdvisory(record(60, 1, true, 2)), STATUS_LOCK_NOT_GRANTED);
  locks.ReleaseAdvisory(K::Record, 1, 0, UINT64_MAX);
  EXPECT_EQ(locks.SetAdvisory(record(0, UINT64_MAX, true, 2)), STATUS_SUCCESS);
}

TEST(NtStatusTest, OneTableForNamesAndErrno) {
  EXPECT_EQ(StatusToErrno(STATUS_OBJECT_NAME_NOT_FOUND), ENOENT);
  EXPECT_EQ(StatusToErrno(STATUS_OBJECT_PATH_NOT_FOUND), ENOENT);
  EXPECT_EQ(StatusToErrno(STATUS_MEDIA_WRITE_PROTECTED), EROFS);
  EXPECT_EQ(StatusToErrno(STATUS_DRIVER_INTERNAL_ERROR), EIO);
  EXPECT_EQ(StatusToErrno(St(0xC0DEC0DE)), EIO);
  EXPECT_EQ(StatusText(STATUS_WRONG_VOLUME), "STATUS_WRONG_VOLUME (0xC0000012)");
  EXPECT_EQ(NormalizeNtstatus(STATUS_ACCESS_VIOLATION, STATUS_UNEXPECTED_IO_ERROR), STATUS_UNEXPECTED_IO_ERROR);
  EXPECT_EQ(NormalizeNtstatus(STATUS_END_OF_FILE, STATUS_UNEXPECTED_IO_ERROR), STATUS_END_OF_FILE);
}

}  // namespace
}  // namespace orv::nt
