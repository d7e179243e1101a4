// Temporary files as a run that has ended left them, for the tests of the cleanup.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/registry/TempFiles.h"
#include "platform/registry/Registry.h"

namespace orv::test {

// Lists the files as a run that has ended left them: with the pid of a process that is gone.
inline void ListAsLeftByAnEndedRun(const std::vector<std::string>& names) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  TRegistry reg(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKey(orv::tempfiles::kListKey, true));
  // This process's tag with the child's pid and a start time: of this boot and pid namespace.
  const std::string own = orv::tempfiles::OwnerTag();
  const std::string tag = std::to_string(child) + " 1" + own.substr(own.find(' ', own.find(' ') + 1));
  for (const std::string& name : names) reg.WriteString(orv::tempfiles::ValueName(name), tag);
}

}  // namespace orv::test
