/*
 * Breaks a text line into tokens and answers questions about them by index. SetLine replaces both
 * the stored line and its tokens, and Param, ParamCount and IsParam read what it left, so they
 * follow it; Split keeps no state and works alone.
 */
#include "copier/LineParams.h"

#include <cctype>

namespace {
constexpr std::size_t kMaxToken = 4096;
}

namespace orv::copier {
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}
}  // namespace orv::copier

std::vector<std::string> TLineParameters::Split(const std::string& line) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  const std::size_t n = line.size();
  auto at = [&](std::size_t k) -> unsigned char { return k < n ? static_cast<unsigned char>(line[k]) : 0; };
  for (;;) {
    // Blanks, control characters and empty quote pairs where a token would start.
    for (;;) {
      const unsigned char c = at(i);
      if (c >= 1 && c <= 32) {
        ++i;
      } else if (c == '"' && at(i + 1) == '"') {
        i += 2;
      } else {
        break;
      }
    }
    if (at(i) == 0) break;
    std::string token;
    while (at(i) > 32) {
      // Quotes may open inside a token: a"b c"d is the one token ab cd. Characters over the limit
      // are consumed but not stored, so the rest of an overlong token does not become the next
      // one.
      if (at(i) == '"') {
        ++i;
        while (at(i) != 0 && at(i) != '"') {
          if (token.size() < kMaxToken) token.push_back(static_cast<char>(at(i)));
          ++i;
        }
        if (at(i) == '"') ++i;
      } else {
        if (token.size() < kMaxToken) token.push_back(static_cast<char>(at(i)));
        ++i;
      }
    }
    // A lone quote at the end of the line collects nothing; the list ends there without an empty
    // token.
    if (token.empty()) break;
    tokens.push_back(std::move(token));
  }
  return tokens;
}

void TLineParameters::SetLine(const std::string& line) {
  FLine = line;
  FTokens = Split(line);
}

std::string TLineParameters::Param(int index) const {
  if (index < 0 || index >= static_cast<int>(FTokens.size())) return std::string();
  return FTokens[static_cast<std::size_t>(index)];
}

int TLineParameters::ParamCount() const {
  // The count equals the last valid index: three tokens give 2, a single one gives 0, as does a
  // blank line.
  return FTokens.empty() ? 0 : static_cast<int>(FTokens.size()) - 1;
}

bool TLineParameters::IsParam(int index, const std::string& text) const {
  return orv::copier::SameText(Param(index), text);
}
