// TLineParameters: splits a line of an image cue sheet or of a processing-item file into tokens,
// by the rules of a command line: blanks and control characters separate tokens, double quotes
// enclose parts that keep their blanks (the quotes are dropped), a zero character ends the line,
// and a token holds at most 4,096 characters.
#pragma once

#include <string>
#include <vector>

class TLineParameters {
 public:
  void SetLine(const std::string& line);
  const std::string& Line() const { return FLine; }
  // Token `index` (0 is the first); empty when the line has fewer tokens.
  std::string Param(int index) const;
  // Tokens after the first.
  int ParamCount() const;
  // Token `index` equals text, compared without regard to ASCII case.
  bool IsParam(int index, const std::string& text) const;

  // Every token of a line (an empty token ends the list).
  static std::vector<std::string> Split(const std::string& line);

 private:
  std::string FLine;
  std::vector<std::string> FTokens;
};

namespace orv::copier {
bool SameText(const std::string& a, const std::string& b);
}  // namespace orv::copier
