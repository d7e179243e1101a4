// NT status values and the exception that carries one.
//
// The driver keeps the kernel's failure model: a routine that cannot go on raises an NtStatusError
// carrying the status, and the dispatch routine's exception frame turns it into the request's
// completion status. Statuses are 32-bit values; both top bits set means an error, the top bit
// alone a warning.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace orv::nt {

using NTSTATUS = int32_t;

constexpr NTSTATUS St(uint32_t v) { return static_cast<NTSTATUS>(v); }

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_PENDING = 0x103;
inline constexpr NTSTATUS STATUS_REPARSE = 0x104;
inline constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = St(0xC0000016);
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = St(0x80000005);
inline constexpr NTSTATUS STATUS_NO_MORE_FILES = St(0x80000006);
inline constexpr NTSTATUS STATUS_VERIFY_REQUIRED = St(0x80000016);
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = St(0xC0000001);
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = St(0xC0000002);
inline constexpr NTSTATUS STATUS_INVALID_INFO_CLASS = St(0xC0000003);
inline constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH = St(0xC0000004);
inline constexpr NTSTATUS STATUS_ACCESS_VIOLATION = St(0xC0000005);
inline constexpr NTSTATUS STATUS_IN_PAGE_ERROR = St(0xC0000006);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = St(0xC000000D);
inline constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = St(0xC000000E);
inline constexpr NTSTATUS STATUS_NO_SUCH_FILE = St(0xC000000F);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = St(0xC0000010);
inline constexpr NTSTATUS STATUS_END_OF_FILE = St(0xC0000011);
inline constexpr NTSTATUS STATUS_WRONG_VOLUME = St(0xC0000012);
inline constexpr NTSTATUS STATUS_NO_MEDIA_IN_DEVICE = St(0xC0000013);
inline constexpr NTSTATUS STATUS_UNRECOGNIZED_MEDIA = St(0xC0000014);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = St(0xC0000022);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = St(0xC0000023);
inline constexpr NTSTATUS STATUS_DISK_CORRUPT_ERROR = St(0xC0000032);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = St(0xC0000033);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = St(0xC0000034);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = St(0xC0000035);
inline constexpr NTSTATUS STATUS_OBJECT_PATH_NOT_FOUND = St(0xC000003A);
inline constexpr NTSTATUS STATUS_SHARING_VIOLATION = St(0xC0000043);
inline constexpr NTSTATUS STATUS_FILE_LOCK_CONFLICT = St(0xC0000054);
inline constexpr NTSTATUS STATUS_LOCK_NOT_GRANTED = St(0xC0000055);
inline constexpr NTSTATUS STATUS_DELETE_PENDING = St(0xC0000056);
inline constexpr NTSTATUS STATUS_PRIVILEGE_NOT_HELD = St(0xC0000061);
inline constexpr NTSTATUS STATUS_DISK_FULL = St(0xC000007F);
inline constexpr NTSTATUS STATUS_FILE_TOO_LARGE = St(0xC0000904);
inline constexpr NTSTATUS STATUS_TOO_LATE = St(0xC0000189);
inline constexpr NTSTATUS STATUS_FILE_INVALID = St(0xC0000098);
inline constexpr NTSTATUS STATUS_INVALID_VOLUME_LABEL = St(0xC0000086);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = St(0xC000009A);
inline constexpr NTSTATUS STATUS_DEVICE_DATA_ERROR = St(0xC000009C);
inline constexpr NTSTATUS STATUS_MEDIA_WRITE_PROTECTED = St(0xC00000A2);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_READY = St(0xC00000A3);
inline constexpr NTSTATUS STATUS_DEVICE_BUSY = St(0x80000011);
inline constexpr NTSTATUS STATUS_IO_TIMEOUT = St(0xC00000B5);
inline constexpr NTSTATUS STATUS_FILE_IS_A_DIRECTORY = St(0xC00000BA);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = St(0xC00000BB);
inline constexpr NTSTATUS STATUS_CANT_WAIT = St(0xC00000D8);
inline constexpr NTSTATUS STATUS_INVALID_USER_BUFFER = St(0xC00000E8);
inline constexpr NTSTATUS STATUS_UNEXPECTED_IO_ERROR = St(0xC00000E9);
inline constexpr NTSTATUS STATUS_NOT_LOCKED = St(0xC000002A);
inline constexpr NTSTATUS STATUS_USER_MAPPED_FILE = St(0xC0000243);
inline constexpr NTSTATUS STATUS_DIRECTORY_NOT_EMPTY = St(0xC0000101);
inline constexpr NTSTATUS STATUS_FILE_CORRUPT_ERROR = St(0xC0000102);
inline constexpr NTSTATUS STATUS_NOT_A_DIRECTORY = St(0xC0000103);
inline constexpr NTSTATUS STATUS_NAME_TOO_LONG = St(0xC0000106);
inline constexpr NTSTATUS STATUS_CANCELLED = St(0xC0000120);
inline constexpr NTSTATUS STATUS_CANNOT_DELETE = St(0xC0000121);
inline constexpr NTSTATUS STATUS_FILE_CLOSED = St(0xC0000128);
inline constexpr NTSTATUS STATUS_UNRECOGNIZED_VOLUME = St(0xC000014F);
inline constexpr NTSTATUS STATUS_DRIVER_INTERNAL_ERROR = St(0xC0000183);
inline constexpr NTSTATUS STATUS_VOLUME_DISMOUNTED = St(0xC000026E);

inline bool NT_SUCCESS(NTSTATUS s) { return s >= 0; }
inline bool NT_ERROR(NTSTATUS s) { return (static_cast<uint32_t>(s) >> 30) == 3; }

// The exception every raise of the driver throws.
class NtStatusError : public std::runtime_error {
 public:
  explicit NtStatusError(NTSTATUS s);
  NTSTATUS status() const { return FStatus; }

 private:
  NTSTATUS FStatus;
};

[[noreturn]] void RaiseStatus(NTSTATUS s);

// Whether a raised status is one the file system expects (a failure of the request), as opposed
// to a fault of the code (access violation and the like).
bool IsNtstatusExpected(NTSTATUS s);
// The status when it is expected, else `fallback`.
NTSTATUS NormalizeNtstatus(NTSTATUS s, NTSTATUS fallback);

// "STATUS_OBJECT_NAME_NOT_FOUND (0xC0000034)", or the bare hex value for one not in the table.
std::string StatusText(NTSTATUS s);
// The errno a status becomes at the file-system front (one table; EIO for any status not in it).
int StatusToErrno(NTSTATUS s);

}  // namespace orv::nt
