// Disc masters in DDP form as disc projects: the identification file ("ddpid") gives the title
// and catalog number, every data stream packet ("D0") of the map stream ("ddpms") one image
// track over its stream file, the stream's pre-gap skipped. The files of the set are read from
// the folder of the identification file; a stream name that is not a plain file name is refused.
//
// Stream lengths and gaps of the map count sectors of the stream's own size (2352 bytes for
// CD-DA, else 2048): a track's image is the stream file from (pre-gap 1 + pre-gap 2) sectors on,
// (length - pre-gaps - post-gap) sectors long.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TTreeVCD;

namespace orv::project {

// "  Side A  " -> "Side_A".
std::string CleanDDPName(const std::string& text);

// One index point of the first track from the PQ descriptor.
struct TDDPIndexPoint {
  std::uint8_t Kind = 0;     // 2 index 0, 4 index 1, 5 any other index
  std::uint8_t Track = 1;
  std::uint8_t Index = 0;
  std::int32_t Address = 0;  // logical block address
};
// The PQ descriptor's index points of track 1 (empty when there is no descriptor).
std::vector<TDDPIndexPoint> ReadPQDescriptor(const std::string& ddpIdFile);

// The project of the DDP set whose identification file is DDPIdFile, to be saved as
// ProjectFile. Raises naming the file when a file of the set is missing or does not fit.
std::unique_ptr<TTreeVCD> CreateFromDDP(const std::string& projectFile, const std::string& ddpIdFile);

}  // namespace orv::project
