#include "detail/call_intake.h"

#include <thread>
#include <utility>

namespace shell::detail {

CallIntake::CallIntake(Post post, std::size_t aside_from) : post_(std::move(post)), aside_from_(aside_from) {}

CallIntake::~CallIntake() { line_->open = false; }

void CallIntake::take(std::string text, Deliver deliver) {
    auto entry = std::make_shared<Entry>(Entry{std::nullopt, std::move(deliver)});
    line_->waiting.push_back(entry);
    if (text.size() < aside_from_) {
        entry->parsed = parse_call_message(text);
        hand_on(line_);
        return;
    }
    std::thread([line = line_, entry, post = post_, text = std::move(text)]() mutable {
        auto parsed = parse_call_message(text);
        text = {};
        post([line = std::move(line), entry = std::move(entry), parsed = std::move(parsed)]() mutable {
            entry->parsed = std::move(parsed);
            hand_on(line);
        });
    }).detach();
}

void CallIntake::hand_on(std::shared_ptr<Line> line) {
    // Taken off the line before it is handed on: a handler that runs a nested loop may come here
    // again, and must find the next call, not this one.
    while (line->open && !line->waiting.empty() && line->waiting.front()->parsed) {
        auto entry = std::move(line->waiting.front());
        line->waiting.pop_front();
        entry->deliver(std::move(*entry->parsed));
    }
}

}  // namespace shell::detail
