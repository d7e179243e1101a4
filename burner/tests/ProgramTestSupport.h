// Pieces shared by the tests of discwright's start and windows: the program's own application
// object for every case of a binary, and an audio disc for the virtual drives.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

#include "burner/StartUp.h"
#include "tests/support/TestSupport.h"

namespace programtest {

// The program's application object (its notify is the exception handler) for every case.
class ApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "discwright";
    static char* argv[] = {name, nullptr};
    FApp = std::make_unique<TDiscwrightApplication>(argc, argv);
  }
  void TearDown() override { FApp.reset(); }

 private:
  std::unique_ptr<TDiscwrightApplication> FApp;
};

// "audio.cue" and "audio.bin" in Folder: two audio tracks (600 and 900 sectors, "Opening" and
// "Closing") of a disc with CD-Text (Title, performer "Orv").
inline void MakeAudioCue(const std::string& folder, const std::string& title) {
  std::string bytes(2352u * 1500u, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 5 + i / 2352) & 0xFF);
  orv::test::WriteFileBytes(folder + "/audio.bin", bytes);
  orv::test::WriteFileBytes(folder + "/audio.cue",
                            "TITLE \"" + title + "\"\n"
                            "PERFORMER \"Orv\"\n"
                            "FILE \"audio.bin\" BINARY\n"
                            "  TRACK 01 AUDIO\n"
                            "    TITLE \"Opening\"\n"
                            "    INDEX 01 00:00:00\n"
                            "  TRACK 02 AUDIO\n"
                            "    TITLE \"Closing\"\n"
                            "    INDEX 01 00:08:00\n");
}

}  // namespace programtest
