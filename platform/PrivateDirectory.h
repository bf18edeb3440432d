// A directory that only this user (and root) may enter: made when missing
// (mode 0700, missing parents 0700), owned by the effective user, reached
// without following a link at its last step, and standing in a parent that no
// other user can write to (or a sticky one such as /tmp), so nobody else can
// list it, add to it or swap it for another.
#pragma once

#include "platform/UniqueFd.h"

#include <string>

namespace vardeo {

// The directory `dir`, open (O_DIRECTORY) for the *at calls. When it is
// missing it is made only if `create` is set. A directory of ours whose mode
// lets others in is closed to them again (0700). On failure the descriptor is
// invalid and `why` says what is wrong, naming the directory.
UniqueFd OpenPrivateDirectory(const std::string& dir, bool create, std::string& why);

} // namespace vardeo
