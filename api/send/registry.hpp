#pragma once
// Running work by the caller's id (a send's requestId, a stream's connId): each entry holds the
// number the work was registered under and its cancellation token. Registering an id again
// cancels the earlier holder; a holder removes only its own entry (by number), so a finishing
// send never drops the registration of a newer one under the same id. The lock is held for one
// insertion or removal only, never across an await.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "api/send/cancel.hpp"

namespace tavrel::api::send {

class RunRegistry {
public:
    // Stores (number, token) under `id`; the entry it replaces, if any, is cancelled.
    void add(const std::string& id, std::uint64_t number, CancelToken token);
    // Removes the entry under `id` only when it holds `number`.
    void remove_own(const std::string& id, std::uint64_t number);
    // Removes and cancels the entry under `id`; false when there was none.
    bool cancel(const std::string& id);
    // Cancels and removes everything (program exit).
    void cancel_all();
    std::size_t size() const;

private:
    struct Entry {
        std::uint64_t number;
        CancelToken token;
    };
    mutable std::mutex mu_;
    std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace tavrel::api::send
