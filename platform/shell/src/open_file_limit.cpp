/*
 * Raises the soft open-file limit to the hard one. It does nothing when reading the limit fails or
 * when the two are already equal, and a failing setrlimit is ignored.
 */
#include "detail/open_file_limit.h"

#include <sys/resource.h>

namespace shell::detail {

void raise_open_file_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace shell::detail
