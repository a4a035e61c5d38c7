#include "api/send/state.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/runtime/channel.hpp"
#include "core/runtime/offload.hpp"
#include "engine/http/tls.hpp"

namespace tavrel::api::send {

struct SendState::Impl {
    engine::http::TlsConfigCache tls;
    boost::asio::thread_pool blocking{2};
    boost::asio::strand<boost::asio::thread_pool::executor_type> history_strand{blocking.get_executor()};
    boost::asio::steady_timer history_timer{history_strand};  // the write of waiting rows
};

SendState::SendState(const std::filesystem::path& data_dir, std::shared_ptr<EventSink> events)
    : console(std::make_shared<ConsoleStore>(events)), cookie_jars(data_dir), impl_(std::make_unique<Impl>()) {}

SendState::~SendState() {
    stop_all();
    boost::asio::post(impl_->history_strand, [this] {
        impl_->history_timer.cancel();
        write_history_rows();
    });
    impl_->blocking.join();
}

boost::asio::thread_pool& SendState::blocking() { return impl_->blocking; }
engine::http::TlsConfigCache& SendState::tls() { return impl_->tls; }

core::Task<void> SendState::queue_history(workspace::History* history, HistoryQueue::Row&& row) {
    if (!history) co_return;
    const auto [waiting, take] = history_rows.push(history, std::move(row));
    if (waiting >= max_history_pending) {
        // The push that made `history_batch` rows wait since the last take arranged their write:
        // this send waits until the writer takes them, not until they are written.
        auto bell = std::make_shared<core::runtime::Doorbell>();
        if (history_rows.ring_when_taken(take, bell)) co_await bell->wait();
        co_return;
    }
    if (waiting == history_batch) {
        boost::asio::post(impl_->history_strand, [this] { write_history_rows(); });
        co_return;
    }
    if (waiting > 1) co_return;  // the write is already arranged
    boost::asio::post(impl_->history_strand, [this] {
        impl_->history_timer.expires_after(history_delay);
        impl_->history_timer.async_wait([this](boost::system::error_code ec) {
            if (!ec) write_history_rows();
        });
    });
}

core::Task<void> SendState::save_cookie_jar(const std::string& workspace_key, engine::http::CookieJar& jar) {
    // A file that already holds the jar is left alone without a hand-over to the history strand;
    // a write still to come there reads the jar when it runs.
    if (cookie_jars.holds(workspace_key, jar)) co_return;
    auto writing = core::offload_on(impl_->history_strand,
                                    [jars = &cookie_jars, key = &workspace_key, j = &jar] { jars->save(*key, *j); });
    co_await std::move(writing);
}

core::Task<void> SendState::run_in_history_order(std::function<void()> f) {
    auto writing = core::offload_on(impl_->history_strand, [this, f = std::move(f)] {
        write_history_rows();
        f();
    });
    co_await std::move(writing);
}

}  // namespace tavrel::api::send
