/*
 * Gives tests a shell::Reply whose answers land in a RecordingSink. The sink stores each resolve
 * or reject under a mutex, so any thread can answer and tests read the answers back as a copy.
 */
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/invoke.h"

namespace reelkeeper::test {

// Remembers every answer that reaches it, from any thread.
class RecordingSink final : public shell::Reply::Sink {
public:
    // One field is set per answer: value for a resolve, error for a reject.
    struct Answer {
        std::optional<shell::Json> value;
        std::optional<std::string> error;
    };

    void resolve(shell::Json value) override { add({std::move(value), std::nullopt}); }
    void reject(std::string error) override { add({std::nullopt, std::move(error)}); }

    std::vector<Answer> answers() const {
        std::lock_guard lock(mutex_);
        return answers_;
    }

private:
    void add(Answer answer) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
    }

    mutable std::mutex mutex_;
    std::vector<Answer> answers_;
};

inline std::pair<shell::Reply, std::shared_ptr<RecordingSink>> recorded_reply() {
    auto sink = std::make_shared<RecordingSink>();
    return {shell::Reply(sink), sink};
}

}  // namespace reelkeeper::test
