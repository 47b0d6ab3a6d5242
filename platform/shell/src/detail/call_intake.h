#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "detail/call_message.h"

namespace shell::detail {

// Turns the texts of one page's calls into call messages and hands them on, on the main thread,
// in the order they came. A large text (a store value of many megabytes) is parsed on a thread of
// its own so the main loop keeps running meanwhile; every text after it waits for it, however
// small, and a small text with nothing ahead of it is handed on before take() returns.
class CallIntake {
public:
    using Parsed = std::expected<CallMessage, std::string>;
    using Deliver = std::function<void(Parsed)>;
    using Post = std::function<void(std::function<void()>)>;  // queues work for the main thread

    static constexpr std::size_t default_aside_from = std::size_t{256} << 10;

    explicit CallIntake(Post post, std::size_t aside_from = default_aside_from);
    ~CallIntake();  // what is still being parsed is handed to no one
    CallIntake(const CallIntake&) = delete;
    CallIntake& operator=(const CallIntake&) = delete;

    // Main thread.
    void take(std::string text, Deliver deliver);

private:
    struct Entry {
        std::optional<Parsed> parsed;
        Deliver deliver;
    };
    // Touched on the main thread only; a parsing thread hands its result over through post.
    struct Line {
        std::deque<std::shared_ptr<Entry>> waiting;
        bool open = true;
    };
    static void hand_on(std::shared_ptr<Line> line);  // held here: a handler may end the intake

    std::shared_ptr<Line> line_ = std::make_shared<Line>();
    Post post_;
    std::size_t aside_from_;
};

}  // namespace shell::detail
