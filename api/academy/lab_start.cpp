#include "api/academy/lab_start.hpp"

#include <boost/asio/thread_pool.hpp>

#include "api/academy/lab_lock.hpp"

namespace tavrel::api::academy {

struct PracticeServers {
    explicit PracticeServers(boost::asio::thread_pool& pool) : lock(pool) {}
    LabLock lock;
};

std::shared_ptr<PracticeServers> make_practice_servers(boost::asio::thread_pool& pool) {
    return std::make_shared<PracticeServers>(pool);
}

core::Task<std::expected<results::LabView, ApiError>> start_lab(std::shared_ptr<Api>, std::string) {
    co_return std::unexpected(ApiError::make("internal", "Labs cannot start yet"));
}

LabSecrets make_lab_secrets(const std::vector<std::string>&) { return {}; }

}  // namespace tavrel::api::academy
