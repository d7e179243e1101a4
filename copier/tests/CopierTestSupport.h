// Helpers of the copier's tests that run the programs as a user does.
#pragma once

#include <string>
#include <vector>

#include "project/tests/WrittenDiscSupport.h"

namespace copiertest {

inline orv::test::CommandResult Clcmd(std::vector<std::string> args, int timeout = 300) {
  args.insert(args.begin(), writtendisc::Tool("clcmd"));
  return writtendisc::Exec(args, timeout);
}

inline orv::test::CommandResult Vdrive(std::vector<std::string> args) {
  args.insert(args.begin(), writtendisc::Tool("vdrive"));
  return writtendisc::Exec(args);
}

inline bool Contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

}  // namespace copiertest
