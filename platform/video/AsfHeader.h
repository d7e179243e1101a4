// The length an ASF file (WMV, WMA) states in its header, read from the header's own bytes: the
// demuxer drops it where the file's size is not the one the header gives, which is exactly the
// case of a file cut short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orv::video {

// The length the File Properties Object of the Header Object at the start of `head` states, in
// 100-ns units: its play duration less its preroll. `head` is the file's first bytes (any
// number of them), `fileSize` the whole file's size. 0 when nothing is stated: no Header Object,
// a header or an object in it that overruns what holds it, a File Properties Object outside
// `head`, a broadcast file (whose duration fields are not valid) or a duration no longer than
// the preroll.
std::int64_t AsfStatedLength(const std::uint8_t* head, std::size_t size, std::uint64_t fileSize);

// The same, read from the first bytes of the file (a bounded read); 0 when it cannot be read.
std::int64_t AsfFileStatedLength(const std::string& fileName);

}  // namespace orv::video
