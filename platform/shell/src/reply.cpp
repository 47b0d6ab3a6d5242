#include <atomic>
#include <utility>

#include "shell/invoke.h"

namespace shell {

struct Reply::Shared {
    std::shared_ptr<Sink> sink;
    std::atomic<bool> answered{false};

    // The first caller wins; the flag is taken before the sink is touched so that two threads
    // racing to answer can never both reach it.
    bool claim() { return !answered.exchange(true, std::memory_order_acq_rel); }
};

Reply::Reply(std::shared_ptr<Sink> sink) : shared_(std::make_shared<Shared>()) { shared_->sink = std::move(sink); }

void Reply::resolve(Json value) const {
    if (shared_->claim() && shared_->sink) shared_->sink->resolve(std::move(value));
}

void Reply::reject(std::string error) const {
    if (shared_->claim() && shared_->sink) shared_->sink->reject(std::move(error));
}

void Reply::reject(const Error& error) const { reject(error.text()); }

WebviewRef::WebviewRef(std::string window_label, std::shared_ptr<AppHandle> app, std::uint64_t page_load)
    : window_label_(std::move(window_label)), app_(std::move(app)), page_load_(page_load) {}

}  // namespace shell
