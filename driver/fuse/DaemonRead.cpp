// Reads of the orvqm daemon: copied, spliced from the drive's sector file, or submitted as the
// kernel's asynchronous direct reads (DirectReader); and the session's loop that serves a mount
// with the completions of those reads beside its requests.
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "driver/fuse/Daemon.h"
#include "platform/win/Memory.h"

namespace orv::driver::daemon {

// Reads from this size on are answered from where the bytes lie, where the driver can tell: the
// kernel splices them from the image file (no copy in the daemon). Smaller ones cost fewer
// calls copied.
constexpr size_t kSplicedFrom = 64 << 10;

// Answers a read with the pieces a mapping read gave: pieces of the image file spliced, zeros
// from memory. False when they do not add up to `got` bytes (nothing was sent).
// Zeros for the unwritten pieces of a reply (at most a request's size).
const std::vector<char>& Zeros() {
  static const std::vector<char> zeros(1u << 20);
  return zeros;
}

bool ReplyPieces(fuse_req_t req, const std::vector<MappedPiece>& pieces, uint32_t got) {
  const std::vector<char>& zeros = Zeros();
  uint64_t sum = 0;
  for (const MappedPiece& p : pieces) sum += p.length;
  if (sum != got || pieces.empty()) return false;
  static nt::ThreadOwned<std::vector<char>> owned;   // see platform/win/Memory.h
  std::vector<char>& storage = owned.Get();
  storage.assign(sizeof(fuse_bufvec) + (pieces.size() - 1) * sizeof(fuse_buf), 0);
  auto* v = reinterpret_cast<fuse_bufvec*>(storage.data());
  v->count = pieces.size();
  for (size_t i = 0; i < pieces.size(); ++i) {
    fuse_buf& b = v->buf[i];
    b.size = pieces[i].length;
    if (pieces[i].fd >= 0) {
      b.flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
      b.fd = pieces[i].fd;
      b.pos = pieces[i].offset;
    } else {
      if (pieces[i].length > zeros.size()) return false;
      b.mem = const_cast<char*>(zeros.data());
    }
  }
  fuse_reply_data(req, v, fuse_buf_copy_flags(0));
  return true;
}

// Reads for callers that asked for direct I/O (O_DIRECT): each is answered from its pieces of the
// drive's sector file read past the page cache (the file opened O_DIRECT, as `dd iflag=direct`
// reads it) into a buffer and copied to the caller; the session's thread maps the request first
// (Volume::ReadMapped: locks, verify, the drive's faults) as for any read. The kernel sends the
// requests of one direct read at once (a 1 MiB read is two of 512 KiB): each request's pieces
// are read asynchronously (the kernel's AIO, its completions told on an eventfd that the session's
// loop watches beside the FUSE device, see ServeSession), so the second request's disk read runs
// while the first one's reply is copied, and the disk has both at once. Answered by the
// session's thread itself: a pool of workers answering the requests side by side measured slower
// (every hand-over wakes a thread, which on a busy machine waits for a processor).
// The descriptors a read was submitted on stay open until it completes, so a medium taken out
// meanwhile leaves its file readable to it. Where the kernel refuses the AIO (no context, a full
// queue) the pieces are read at once; where the file system of the sector file refuses O_DIRECT,
// or the pieces do not fit the buffer, they are spliced as OpRead splices.
//
// On a volume that takes no writes, a handle read in order (each request starting where its
// previous one ended) has the next requests' ranges read ahead (kAheadBytes at most, mapped by
// ReadMapped as a request is), so that the reader's next request, sent only once its previous
// read was answered, is answered from memory. A request takes a flight read ahead only where its
// own mapping gives the same pieces of the same files, unchanged since (device, inode and change
// time of each), so a medium changed meanwhile is never answered from the one before; a flight
// whose range is not asked next, or whose read failed, is dropped, and so are a handle's at its
// close.
class DirectReader {
 public:
  DirectReader() {
    efd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (efd_ >= 0 && syscall(SYS_io_setup, kEvents, &ctx_) != 0) ctx_ = 0;
    if (ctx_ == 0 && efd_ >= 0) {
      ::close(efd_);
      efd_ = -1;
    }
  }
  ~DirectReader() {
    // Reads still in flight (Drain gave up on them) keep their buffers and descriptors: the
    // kernel may still write into them.
    if (inFlight_ > 0) {
      for (auto& f : flights_) (void)f.release();
      return;
    }
    if (ctx_ != 0) syscall(SYS_io_destroy, ctx_);
    if (efd_ >= 0) ::close(efd_);
  }

  // The eventfd that tells completed reads (-1 without asynchronous reads), and how many
  // requests wait for theirs.
  int EventFd() const { return efd_; }
  size_t InFlight() const { return inFlight_; }

  // Answers or takes on a read of `got` bytes with `pieces` (an error included); the
  // descriptors stay the caller's. False, with nothing answered, where the splice it fell back to
  // failed (the caller copies the bytes instead, as OpRead does for any failed splice).
  // `overlap` lets the read complete after the loop went on to other requests: only for a
  // volume that takes no writes, where no request served meanwhile can give the mapped sectors
  // to other data; on a writable volume the pieces are read before the next request is taken.
  // `owner` and `offset` name the request's handle and where it reads, for the reads ahead.
  bool Answer(fuse_req_t req, const std::vector<MappedPiece>& pieces, uint32_t got, bool overlap, const void* owner,
              uint64_t offset) {
    if (overlap) {
      if (Flight* f = Claim(owner, offset, got, pieces)) {
        f->req = req;
        if (f->pending == 0) Finish(*f);
        return true;
      }
    }
    Flight* f = FreeFlight();
    if (f == nullptr) return ReplyPieces(req, pieces, got);
    f->req = req;
    bool prepared;
    try {
      prepared = Prepare(*f, pieces);
    } catch (...) {   // memory refused: the request is not the flight's, and is answered so
      Reset(*f);
      throw;
    }
    if (!prepared) {
      Reset(*f);
      return ReplyPieces(req, pieces, got);
    }
    Submit(*f, overlap);
    if (f->pending == 0) Finish(*f);
    return true;
  }

  // After a request of `owner` answered `got` of `want` bytes at `offset` of a volume that takes
  // no writes: where it read on from the handle's previous request, reads the next `want`-sized
  // ranges ahead, each mapped by `map` (ReadMapped of the handle), up to kAheadBytes past it.
  template <class Map>
  void ReadAhead(const void* owner, uint64_t offset, uint32_t got, uint32_t want, Map map) {
    if (ctx_ == 0) return;
    auto end = ends_.find(owner);
    const bool inOrder = end != ends_.end() && end->second == offset;
    ends_[owner] = offset + got;
    if (!inOrder || got < want) return;
    const uint64_t from = offset + got, until = from + kAheadBytes;
    uint64_t next = from;
    for (auto& f : flights_) {
      if (!f->ahead || f->owner != owner) continue;
      if (f->at < from || f->at >= until) Drop(*f);
      else next = std::max(next, f->at + f->length);
    }
    static nt::ThreadOwned<std::vector<MappedPiece>> owned;
    std::vector<MappedPiece>& pieces = owned.Get();
    while (next < until) {
      Flight* f = SpareFlight();
      if (f == nullptr) break;
      uint32_t n = 0;
      bool mapped;
      try {
        mapped = nt::NT_SUCCESS(map(next, &pieces, &n)) && n > 0 && Prepare(*f, pieces) && Note(*f, pieces);
      } catch (...) {   // memory refused: the flight is free again
        ClosePieces(pieces);
        Reset(*f);
        throw;
      }
      ClosePieces(pieces);
      if (!mapped) {
        Reset(*f);
        break;
      }
      f->ahead = true;
      f->owner = owner;
      f->at = next;
      f->length = n;
      Submit(*f, true);
      if (f->pending == 0) Finish(*f);
      next += n;
      if (n < want) break;
    }
  }

  // The handle's close: what was read ahead for it goes.
  void Forget(const void* owner) {
    ends_.erase(owner);
    for (auto& f : flights_)
      if (f->ahead && f->owner == owner) Drop(*f);
  }

  // Answers the requests whose reads completed; with `wait`, waits up to `bound` for at least
  // one first. False when the bound passed with none completed.
  bool Reap(bool wait, std::chrono::milliseconds bound = std::chrono::milliseconds(0)) {
    if (inFlight_ == 0) return true;
    uint64_t count;
    (void)!::read(efd_, &count, sizeof count);
    io_event events[kEvents];
    timespec t{static_cast<time_t>(bound.count() / 1000), static_cast<long>(bound.count() % 1000) * 1000000};
    const long n = syscall(SYS_io_getevents, ctx_, wait ? 1 : 0, kEvents, events, &t);
    if (n <= 0) return !wait;
    for (long i = 0; i < n; ++i) {
      Flight& f = *flights_[events[i].data >> 16];
      Part& part = f.parts[events[i].data & 0xffff];
      Completed(f, part, events[i].res);
    }
    return true;
  }

  // At the end of the session: waits for the reads in flight and answers them (the answers of
  // an ended session go nowhere), at most `bound` in all.
  void Drain(std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    for (auto now = std::chrono::steady_clock::now(); inFlight_ > 0 && now < until; now = std::chrono::steady_clock::now())
      Reap(true, std::min(std::chrono::duration_cast<std::chrono::milliseconds>(until - now) + std::chrono::milliseconds(1),
                          std::chrono::milliseconds(200)));
    if (inFlight_ > 0)
      std::cerr << "orvqm: " << inFlight_ << " direct reads of the medium's file did not complete; left unanswered\n";
  }

 private:
  static constexpr size_t kAlign = 4096;
  static constexpr size_t kBufferBytes = (1u << 20) + (64u << 10);
  static constexpr size_t kFlights = 12;   // requests in flight and reads ahead at most
  static constexpr size_t kAheadFlights = 4;
  static constexpr uint64_t kAheadBytes = 2u << 20;
  static constexpr long kEvents = 256;

  // One read of a piece: its descriptor, where in the file and the buffer, the bytes needed
  // (the aligned lead and the piece), the aligned span asked, and the bytes got so far.
  struct Part {
    int fd;
    uint64_t from;
    size_t at, need, span, done;
  };
  // Where each piece comes from (zeros, or a file as it stands now), for a request's claim.
  struct Source {
    bool zeros;
    dev_t dev;
    ino_t ino;
    timespec changed;
    int64_t offset;
    uint64_t length;
  };
  struct Flight {
    fuse_req_t req = nullptr;
    std::unique_ptr<uint8_t, decltype(&free)> buf{nullptr, &free};
    std::vector<iovec> iov;
    std::vector<int> fds;
    std::vector<Part> parts;
    size_t pending = 0;
    bool busy = false, failed = false;
    // A read ahead: not yet asked for (`ahead`), or taken by a request (`claimed`); its handle,
    // range and pieces' files.
    bool ahead = false, claimed = false;
    const void* owner = nullptr;
    uint64_t at = 0;
    uint32_t length = 0;
    std::vector<Source> sources;
  };

  // Sets the flight's parts and replies for `pieces`; false where they cannot be read into its
  // buffer past the page cache.
  bool Prepare(Flight& f, const std::vector<MappedPiece>& pieces) {
    size_t used = 0;
    bool fits = true;
    for (const MappedPiece& p : pieces) {
      if (p.fd < 0) {
        fits = p.length <= Zeros().size();
        if (!fits) break;
        f.iov.push_back({const_cast<char*>(Zeros().data()), static_cast<size_t>(p.length)});
        continue;
      }
      // The piece's file opened anew for each request: a descriptor kept beyond it would hold
      // the file of a medium taken out (its space on the disk) until the next direct read.
      const int fd = ::open(("/proc/self/fd/" + std::to_string(p.fd)).c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
      if (fd < 0) {
        fits = false;   // no direct I/O on this file system: spliced below
        break;
      }
      f.fds.push_back(fd);
      // Whole aligned blocks around the piece, as O_DIRECT reads them.
      const uint64_t from = static_cast<uint64_t>(p.offset) & ~uint64_t(kAlign - 1);
      const size_t lead = static_cast<size_t>(static_cast<uint64_t>(p.offset) - from);
      const size_t span = (lead + p.length + kAlign - 1) & ~(kAlign - 1);
      if (used + span > kBufferBytes) {
        fits = false;
        break;
      }
      f.parts.push_back({fd, from, used, lead + p.length, span, 0});
      f.iov.push_back({f.buf.get() + used + lead, static_cast<size_t>(p.length)});
      used += span;
    }
    return fits;
  }

  static bool SourceOf(const MappedPiece& p, Source* out) {
    *out = Source{p.fd < 0, 0, 0, {}, p.offset, p.length};
    if (p.fd < 0) return true;
    struct stat st;
    if (::fstat(p.fd, &st) != 0) return false;
    out->dev = st.st_dev;
    out->ino = st.st_ino;
    out->changed = st.st_ctim;
    return true;
  }
  static bool SameSource(const Source& a, const Source& b) {
    return a.zeros == b.zeros && a.dev == b.dev && a.ino == b.ino && a.changed.tv_sec == b.changed.tv_sec &&
           a.changed.tv_nsec == b.changed.tv_nsec && a.offset == b.offset && a.length == b.length;
  }
  bool Note(Flight& f, const std::vector<MappedPiece>& pieces) {
    f.sources.resize(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i)
      if (!SourceOf(pieces[i], &f.sources[i])) return false;
    return true;
  }

  // The flight read ahead for this request: same handle, range and pieces of unchanged files.
  // Those of the handle it skipped, or whose pieces differ, are dropped.
  Flight* Claim(const void* owner, uint64_t offset, uint32_t got, const std::vector<MappedPiece>& pieces) {
    Flight* claimed = nullptr;
    for (auto& f : flights_) {
      if (!f->ahead || f->owner != owner || f->at > offset) continue;
      bool same = f->at == offset && f->length == got && f->sources.size() == pieces.size();
      for (size_t i = 0; same && i < pieces.size(); ++i) {
        Source now;
        same = SourceOf(pieces[i], &now) && SameSource(now, f->sources[i]);
      }
      if (!same) {
        Drop(*f);
        continue;
      }
      f->ahead = false;
      f->claimed = true;
      claimed = f.get();
    }
    return claimed;
  }

  // Lets a flight read ahead go: at once where its reads are done, else at their completion.
  void Drop(Flight& f) {
    f.ahead = false;
    if (f.pending == 0) Reset(f);
  }

  // A free flight for a read ahead, without waiting: at most kAheadFlights of them, the buffers
  // of requests first.
  Flight* SpareFlight() {
    size_t ahead = 0;
    for (auto& f : flights_) ahead += f->ahead ? 1 : 0;
    if (ahead >= kAheadFlights) return nullptr;
    for (size_t i = 0; i < flights_.size(); ++i)
      if (!flights_[i]->busy) return Take(*flights_[i], i);
    if (flights_.size() >= kFlights) return nullptr;
    return FreeFlight();
  }

  Flight* FreeFlight() {
    for (;;) {
      for (size_t i = 0; i < flights_.size(); ++i)
        if (!flights_[i]->busy) return Take(*flights_[i], i);
      if (flights_.size() < kFlights) {
        auto f = std::make_unique<Flight>();
        void* raw = nullptr;
        if (posix_memalign(&raw, kAlign, kBufferBytes) != 0) return nullptr;
        f->buf.reset(static_cast<uint8_t*>(raw));
        flights_.push_back(std::move(f));
        return Take(*flights_.back(), flights_.size() - 1);
      }
      // A read ahead not asked yet gives way to a request.
      for (size_t i = 0; i < flights_.size(); ++i)
        if (flights_[i]->ahead && flights_[i]->pending == 0) {
          Reset(*flights_[i]);
          return Take(*flights_[i], i);
        }
      // Every buffer in flight: the oldest reads finish first (a read of the disk ends).
      if (!Reap(true, std::chrono::milliseconds(30000))) return nullptr;
    }
  }
  Flight* Take(Flight& f, size_t index) {
    f.busy = true;
    f.failed = false;
    f.pending = 0;
    index_ = index;
    return &f;
  }
  void Reset(Flight& f) {
    for (const int fd : f.fds) ::close(fd);
    f.fds.clear();
    f.parts.clear();
    f.iov.clear();
    f.req = nullptr;
    f.busy = false;
    f.ahead = f.claimed = false;
    f.owner = nullptr;
    f.sources.clear();
  }

  // Submits the flight's reads; those the kernel does not take, and all of them without
  // `overlap`, are read at once.
  void Submit(Flight& f, bool overlap) {
    const size_t index = index_;
    iocb cbs[64];
    iocb* list[64];
    size_t submitted = 0;
    if (overlap && ctx_ != 0 && f.parts.size() <= 64) {
      for (size_t i = 0; i < f.parts.size(); ++i) {
        const Part& p = f.parts[i];
        cbs[i] = iocb{};
        cbs[i].aio_data = (static_cast<uint64_t>(index) << 16) | i;
        cbs[i].aio_lio_opcode = IOCB_CMD_PREAD;
        cbs[i].aio_fildes = static_cast<uint32_t>(p.fd);
        cbs[i].aio_buf = reinterpret_cast<uint64_t>(f.buf.get() + p.at);
        cbs[i].aio_nbytes = p.span;
        cbs[i].aio_offset = static_cast<int64_t>(p.from);
        cbs[i].aio_flags = IOCB_FLAG_RESFD;
        cbs[i].aio_resfd = static_cast<uint32_t>(efd_);
        list[i] = &cbs[i];
      }
      while (submitted < f.parts.size()) {
        const long n = syscall(SYS_io_submit, ctx_, static_cast<long>(f.parts.size() - submitted), list + submitted);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        submitted += static_cast<size_t>(n);
      }
    }
    f.pending = submitted;
    if (submitted > 0) ++inFlight_;
    for (size_t i = submitted; i < f.parts.size(); ++i) ReadRest(f, f.parts[i]);
  }

  // Reads what a part still needs at once (a part the kernel did not take, or whose read came
  // back short).
  void ReadRest(Flight& f, Part& p) {
    while (!f.failed && p.done < p.need) {
      const ssize_t n = ::pread(p.fd, f.buf.get() + p.at + p.done, p.span - p.done, static_cast<off_t>(p.from + p.done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) f.failed = true;   // a failed read of the medium's file (or its end)
      else p.done += static_cast<size_t>(n);
    }
  }

  void Completed(Flight& f, Part& p, int64_t result) {
    if (result < 0) {
      f.failed = true;
    } else {
      p.done += static_cast<size_t>(result);
      if (result == 0) f.failed = true;
      ReadRest(f, p);
    }
    if (--f.pending == 0) {
      --inFlight_;
      Finish(f);
    }
  }

  void Finish(Flight& f) {
    if (f.req == nullptr) {
      // Read ahead: kept, its descriptors closed (a medium taken out is not held), unless it
      // failed or was dropped meanwhile.
      if (!f.ahead || f.failed) return Reset(f);
      for (const int fd : f.fds) ::close(fd);
      f.fds.clear();
      return;
    }
    if (f.failed && f.claimed && !f.fds.empty()) {
      // A read ahead that failed is read once more as the request's own.
      f.failed = false;
      for (Part& p : f.parts) {
        p.done = 0;
        ReadRest(f, p);
      }
    }
    if (f.failed) fuse_reply_err(f.req, EIO);
    else fuse_reply_iov(f.req, f.iov.data(), static_cast<int>(f.iov.size()));
    Reset(f);
  }

  aio_context_t ctx_ = 0;
  int efd_ = -1;
  size_t inFlight_ = 0, index_ = 0;
  std::vector<std::unique_ptr<Flight>> flights_;
  std::unordered_map<const void*, uint64_t> ends_;   // where each handle's last request ended
};

// The serving thread's reader (one session per thread, see ServeSession).
DirectReader& TheDirectReader() {
  static nt::ThreadOwned<DirectReader> reader;   // see platform/win/Memory.h
  return reader.Get();
}

// A release must go on: where the reader cannot be had, none was made on this thread and no read
// of the handle is in flight.
void ForgetReadsOf(Volume::Handle* h) {
  try {
    TheDirectReader().Forget(h);
  } catch (const std::bad_alloc&) {
    nt::NoteRefusedAllocation("the direct reads of a closing file", "none was in flight");
  }
}

void OpRead(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info* fi) {
  Mounted& m = Of(req);
  auto* h = reinterpret_cast<Volume::Handle*>(fi->fh);
  if (off < 0) return (void)fuse_reply_err(req, EINVAL);
  const uint32_t want = static_cast<uint32_t>(std::min<size_t>(size, 1u << 20));
  uint32_t got = 0;
  if (m.spliceReplies && want >= kSplicedFrom) {
    static nt::ThreadOwned<std::vector<MappedPiece>> owned;
    std::vector<MappedPiece>& pieces = owned.Get();
    const NTSTATUS s = m.volume->ReadMapped(h, static_cast<uint64_t>(off), want, &pieces, &got);
    if (s != nt::STATUS_NOT_SUPPORTED) {
      if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s));
      bool sent = true, readAhead = false;
      if (got == 0) {
        fuse_reply_buf(req, nullptr, 0);   // the end of the file
      } else if (fi->flags & O_DIRECT) {
        const bool overlap = !m.volume->Writable();
        sent = TheDirectReader().Answer(req, pieces, got, overlap, h, static_cast<uint64_t>(off));
        readAhead = sent && overlap;
      } else {
        sent = ReplyPieces(req, pieces, got);
      }
      ClosePieces(pieces);
      // After the answer: a read-ahead that cannot get memory is left out.
      if (readAhead) try {
          TheDirectReader().ReadAhead(h, static_cast<uint64_t>(off), got, want,
                                      [&](uint64_t at, std::vector<MappedPiece>* ahead, uint32_t* n) {
                                        return m.volume->ReadMapped(h, at, want, ahead, n);
                                      });
        } catch (const std::bad_alloc&) {
          nt::NoteRefusedAllocation("a read-ahead", "it is left out");
        }
      if (sent) return;
    }
  }
  // One buffer per serving thread, kept: a read allocates and clears nothing.
  struct Buffer {
    std::unique_ptr<uint8_t[]> bytes{new uint8_t[1u << 20]};
  };
  static nt::ThreadOwned<Buffer> owned;
  uint8_t* const buf = owned.Get().bytes.get();
  const NTSTATUS s = m.volume->Read(h, static_cast<uint64_t>(off), want, buf, &got);
  if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s));
  fuse_reply_buf(req, reinterpret_cast<const char*>(buf), got);
}

namespace {

// One turn of the session's loop: waits for a request (while direct reads are in flight, for a
// completion too; at most `waitMs` when that is not -1) and serves it, taking the request first
// so that its reads start before the replies of completed ones are copied. False when the
// session's device ended or failed.
//
// Memory the system refuses ends no session: without the thread's reader (not made yet, and
// refused now) no direct read is in flight. The request buffer is the caller's, made before (see
// RequestBuffer); should libfuse still answer that it had no memory for a request, it is asked
// again a moment later (the kernel holds the request meanwhile).
bool ServeTurn(fuse_session* se, fuse_buf& fbuf, int waitMs) {
  DirectReader* reader = nullptr;
  try {
    reader = &TheDirectReader();
  } catch (const std::bad_alloc&) {
    nt::NoteRefusedAllocation("the session's direct reads", "requests are served without them");
  }
  bool completed = false;
  if ((reader && reader->InFlight() > 0) || waitMs >= 0) {
    const bool reads = reader && reader->InFlight() > 0;
    pollfd p[2] = {{fuse_session_fd(se), POLLIN, 0}, {reads ? reader->EventFd() : -1, POLLIN, 0}};
    if (::poll(p, reads ? 2 : 1, waitMs) < 0) return errno == EINTR;
    completed = reads && p[1].revents != 0;
    if (p[0].revents == 0) {   // completions only, or the bound passed
      if (completed) reader->Reap(false);
      return true;
    }
  }
  // A completion not answered here stays told by the eventfd for the next turn.
  const int res = fuse_session_receive_buf(se, &fbuf);
  if (res == -EINTR) return true;
  if (res == -ENOMEM) {
    nt::NoteRefusedAllocation("the session's request buffer", "asked again in 50 ms");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
  }
  if (res <= 0) return false;
  fuse_session_process_buf(se, &fbuf);
  if (completed) reader->Reap(false);
  return true;
}

}  // namespace

// The session's loop (fuse_session_loop's, with the completions of direct reads beside). At the
// end the reads in flight are waited for (at most 10 s) before the session goes.
void ServeSession(fuse_session* se, RequestBuffer& requests) {
  while (!fuse_session_exited(se) && ServeTurn(se, requests.Buf(), -1)) {
  }
  try {
    TheDirectReader().Drain(std::chrono::milliseconds(10000));
  } catch (const std::bad_alloc&) {
    nt::NoteRefusedAllocation("the session's direct reads at its end", "none was in flight");
  }
  fuse_session_reset(se);
}

void ServeWhile(fuse_session* se, RequestBuffer& requests, const std::function<bool()>& waiting) {
  while (waiting() && !fuse_session_exited(se) && ServeTurn(se, requests.Buf(), 100)) {
  }
}

// libfuse reads up to its session's buffer size into the buffer it is given: 256 pages
// (FUSE_MAX_MAX_PAGES, the most a request carries) and a page of header (FUSE_BUFFER_HEADER_SIZE).
RequestBuffer::RequestBuffer() {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  FBuf.size = 256 * page + 0x1000;
  // malloc'd, as a buffer libfuse makes itself.
  FBuf.mem = std::malloc(FBuf.size);
  if (!FBuf.mem) throw std::bad_alloc();
}

RequestBuffer::~RequestBuffer() { std::free(FBuf.mem); }

}  // namespace orv::driver::daemon
