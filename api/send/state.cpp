#include "api/send/state.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/runtime/offload.hpp"
#include "engine/http/tls.hpp"

namespace tavrel::api::send {

struct SendState::Impl {
    engine::http::TlsConfigCache tls;
    boost::asio::thread_pool blocking{2};
    boost::asio::strand<boost::asio::thread_pool::executor_type> history_strand{blocking.get_executor()};
};

SendState::SendState(const std::filesystem::path& data_dir, std::shared_ptr<EventSink> events)
    : console(std::make_shared<ConsoleStore>(events)), cookie_jars(data_dir), impl_(std::make_unique<Impl>()) {}

SendState::~SendState() {
    stop_all();
    impl_->blocking.join();
}

boost::asio::thread_pool& SendState::blocking() { return impl_->blocking; }
engine::http::TlsConfigCache& SendState::tls() { return impl_->tls; }

void SendState::post_history(std::function<void()> f) { boost::asio::post(impl_->history_strand, std::move(f)); }

core::Task<void> SendState::run_in_history_order(std::function<void()> f) {
    co_await boost::asio::co_spawn(impl_->history_strand, core::detail::run_here(std::move(f)),
                                   boost::asio::use_awaitable);
}

}  // namespace tavrel::api::send
