#pragma once

namespace reelkeeper {

// Whether the open file is a whole MP4: its top-level boxes run exactly to its end and hold the
// movie header. A writer that stopped early has no header yet or a box cut short.
bool mp4_is_complete(int fd);

}  // namespace reelkeeper
