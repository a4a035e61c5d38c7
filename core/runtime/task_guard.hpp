#pragma once
// The one handle kept to a started background task. The task runs detached on the given
// executor (a strand, so the task and its stop never run at the same time); releasing the guard
// stops the task at once wherever it waits, and it does not run again. Nobody waits for the task
// or reads its result.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <memory>
#include <utility>

#include "core/task.hpp"

namespace tavrel::core {

class TaskGuard {
public:
    TaskGuard() = default;
    TaskGuard(TaskGuard&& o) noexcept : state_(std::move(o.state_)) {}
    TaskGuard& operator=(TaskGuard&& o) noexcept {
        if (this != &o) {
            release();
            state_ = std::move(o.state_);
        }
        return *this;
    }
    TaskGuard(const TaskGuard&) = delete;
    TaskGuard& operator=(const TaskGuard&) = delete;
    ~TaskGuard() { release(); }

    // Starts `task` on `ex` and keeps only the means to stop it.
    static TaskGuard start(boost::asio::any_io_executor ex, Task<void> task) {
        TaskGuard g;
        g.state_ = std::make_shared<State>(ex);
        boost::asio::co_spawn(
            ex, std::move(task),
            boost::asio::bind_cancellation_slot(g.state_->signal.slot(), [keep = g.state_](std::exception_ptr) {}));
        return g;
    }

    bool active() const { return state_ != nullptr; }

    // Stops the task (through its executor, where the task itself runs). Idempotent.
    void release() {
        if (!state_) return;
        auto st = std::move(state_);
        boost::asio::post(st->ex, [st] { st->signal.emit(boost::asio::cancellation_type::all); });
    }

private:
    struct State {
        explicit State(boost::asio::any_io_executor e) : ex(std::move(e)) {}
        boost::asio::any_io_executor ex;
        boost::asio::cancellation_signal signal;
    };
    std::shared_ptr<State> state_;
};

}  // namespace tavrel::core
