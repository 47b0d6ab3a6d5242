/*
 * Holds the process-wide backend under one mutex; the first current_backend call without a prior
 * select_backend installs the default one and keeps it.
 */
#include "default_backend.h"

#include <mutex>

namespace capture {
namespace {

std::mutex selection_mutex;
std::shared_ptr<Backend> selected;

}  // namespace

void select_backend(std::shared_ptr<Backend> backend) {
    std::lock_guard lock(selection_mutex);
    selected = std::move(backend);
}

std::shared_ptr<Backend> current_backend() {
    std::lock_guard lock(selection_mutex);
    if (!selected) selected = make_default_backend();
    return selected;
}

}  // namespace capture
