// Named mutexes between processes of one user, in place of the system's named mutexes (the
// single-instance mutex of each program, "QMCTRL", the changer mutex "ORV_JUKEBOX_APP").
//
// A mutex is an flock() lock on "<RuntimeDir>/<name>.lock". The lock dies with its holder, so a
// crashed program never leaves a stale mutex. Names keep their case; characters other than
// letters, digits, "_" and "-" are written as "%XX" so that a name is always one file name.
// Locks are per open file, so two TNamedMutex objects of one process exclude each other too.
// Plain C++: the driver client uses it as well.
#pragma once

#include <string>

class TNamedMutex {
 public:
  explicit TNamedMutex(std::string name);
  ~TNamedMutex();  // releases the mutex when held
  TNamedMutex(const TNamedMutex&) = delete;
  TNamedMutex& operator=(const TNamedMutex&) = delete;

  // Creates the mutex owned by this object. Returns true when it now holds it, false when
  // another holder has it (the system's ERROR_ALREADY_EXISTS). Never waits. Raises
  // std::runtime_error naming the file when the lock file cannot be created.
  bool Acquire();
  // Releases the mutex (nothing when not held).
  void Release();
  bool Held() const { return FHandle >= 0; }
  const std::string& Name() const { return FName; }

  // Whether some object, in any process of the user, holds the mutex Name. Never waits.
  static bool Exists(const std::string& name);
  // The lock file that stands for the mutex Name.
  static std::string LockFileName(const std::string& name);
  // Name as one file-name component ("%XX" for other characters than A-Z a-z 0-9 _ -).
  static std::string EscapeName(const std::string& name);

 private:
  std::string FName;
  int FHandle = -1;
};
